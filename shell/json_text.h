// JSON and script text for the page, in ASCII alone: every character past ASCII is written as a
// \u escape (two, a surrogate pair, past U+FFFF), so the engine takes the text as a plain 8-bit
// string, copied as it is, instead of decoding UTF-8 into a wide string on the way; the page
// reads the same characters. A byte that begins no well-formed UTF-8 sequence becomes U+FFFD.
//
//   ascii_json(R"({"t":"café"})")     // {"t":"caf\u00e9"}
//   js_string_literal("a\"b\n")        // "a\"b\u000a"   (with the quotes)
//
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvalo::shell {

// `json` (JSON text, whose characters past ASCII can only stand inside strings) with each of those
// characters written as its \u escape; ASCII is copied as it is.
std::string ascii_json(std::string_view json);

// `text` as a JavaScript string literal, double-quoted, in ASCII: quotes, backslashes and control
// characters escaped, every character past ASCII as its \u escape.
std::string js_string_literal(std::string_view text);

}  // namespace orvalo::shell
