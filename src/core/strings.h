// Small text helpers shared by modules.
#pragma once

#include <string>
#include <string_view>

namespace orvalo::core {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);
// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD (one per byte that starts none).
std::string lossy_utf8(std::string_view text);
// True when `a` and `b` have the same bytes once ASCII letters are folded to one case.
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace orvalo::core
