// Small text helpers shared by modules.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvalo::core {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);
// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD (one per byte that starts none).
std::string lossy_utf8(std::string_view text);
// True when `a` and `b` have the same bytes once ASCII letters are folded to one case.
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

// `text` unchanged when it holds a character other than white space (Unicode's White_Space
// property), else nullopt; also nullopt for no text.
std::optional<std::string> non_blank(const std::optional<std::string>& text);

// The most of a server's answer an error text carries (bytes).
inline constexpr std::size_t kErrorBodyLimit = 300;
// `body` for an error text: whole up to kErrorBodyLimit bytes, else its first bytes up to that
// limit (never splitting a UTF-8 sequence) followed by "… ({n} bytes)" with the whole size.
std::string error_body_excerpt(std::string_view body);

}  // namespace orvalo::core
