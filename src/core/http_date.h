// RFC 2822 date-times as HTTP's Date header carries them ("Sun, 06 Nov 1994 08:49:37 GMT").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvalo::core {

// Unix seconds of an RFC 2822 date-time: optional day name and ",", day, English month
// abbreviation, year (4 digits, or 2 or 3 in the obsolete form), hh:mm[:ss] and a zone (+hhmm,
// -hhmm, UT, GMT, UTC, Z, or a US zone name). nullopt when the text does not parse or is not
// visible ASCII and spaces.
std::optional<std::int64_t> parse_rfc2822(std::string_view text);

}  // namespace orvalo::core
