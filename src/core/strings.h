// Small text helpers shared by modules.
#pragma once

#include <string>
#include <string_view>

namespace orvalo::core {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);
// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD (one per byte that starts none).
std::string lossy_utf8(std::string_view text);

}  // namespace orvalo::core
