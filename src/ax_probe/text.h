// The text rules the tree probe shares: an attribute value as text, the shortening of long texts,
// the quoted form every report line shows, and the list of window titles. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ax_tree.h"

namespace orvalo::ax_probe {

// A text as itself, a boolean as "true"/"false", a number with three decimals when it has a
// fractional part (else as a whole number), an array as its text elements among the first 12
// joined by spaces; none for a missing value or an array without texts.
std::optional<std::string> ax_value_text(const platform::AxValue& value);

// Line feeds written as backslash-n; more than `limit` characters (code points) become the first
// limit - 1 followed by "…".
std::string clip_text(std::string_view text, std::size_t limit);

// The text in double quotes: '"' and '\' escaped, \t \r \n \0 for those, \u{hex} for any other
// control or non-printable character (by Unicode general category); invalid UTF-8 shows as U+FFFD.
std::string quoted_form(std::string_view text);

// Each title clipped to 50 characters and quoted, joined by ", " (empty for no titles).
std::string quoted_title_list(const std::vector<std::string>& titles);

}  // namespace orvalo::ax_probe
