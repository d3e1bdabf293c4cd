// Unicode basics for every floor: full lower-casing (ICU, root locale), and the project's one
// white-space trim and split. White space is Unicode's White_Space property: U+0009 to U+000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
// The zero-width characters U+200B, U+200C, U+200D, U+2060 and U+FEFF are not in it (they are
// format characters, not space: a byte-order mark or a joiner is part of the text) and are kept.
// Only well-formed UTF-8 sequences count as white space; ill-formed bytes are ordinary
// characters and are kept as they are. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::core {

// Full Unicode lower-casing; ASCII text is mapped byte by byte.
std::string unicode_lower(std::string_view text);

// The byte length of the white-space character that starts at byte `at` of `text`, 0 when none
// does (or `at` is past the end).
std::size_t unicode_space_at(std::string_view text, std::size_t at);

// `text` without white space at both ends, at its start, or at its end.
std::string_view unicode_trim(std::string_view text);
std::string_view unicode_trim_start(std::string_view text);
std::string_view unicode_trim_end(std::string_view text);

// The non-empty pieces of `text` between white-space characters, in order.
std::vector<std::string_view> unicode_split(std::string_view text);

}  // namespace orvalo::core
