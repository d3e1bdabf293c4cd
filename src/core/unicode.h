// Unicode basics for the lower floors (ICU, root locale): full lower-casing, and trimming and
// splitting at characters of the White_Space property. Ill-formed UTF-8 bytes count as ordinary
// characters (never as white space) and are kept as they are. Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvalo::core {

// Full Unicode lower-casing; ASCII text is mapped byte by byte.
std::string unicode_lower(std::string_view text);
// `text` without White_Space characters at both ends.
std::string_view unicode_trim(std::string_view text);
// The non-empty pieces of `text` between White_Space characters, in order.
std::vector<std::string_view> unicode_split(std::string_view text);

}  // namespace orvalo::core
