// Dates found in other applications' exports (an Otter "Recorded on:" line, a Granola date
// column) turned into milliseconds since the Unix epoch.
//
// Accepted, tried in this order, each only when it matches the whole (trimmed) text:
//   1. RFC 3339 with an offset (core::parse_rfc3339): 2024-03-05T10:30:00Z, 2024-03-05 12:30:00.25+02:00
//   2. a decimal integer: up to 100,000,000,000 seconds, above that milliseconds
//   3. without offset, read as UTC: "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y/%m/%d %H:%M:%S",
//      "%m/%d/%Y %H:%M:%S", "%m/%d/%Y %H:%M", "%b %d, %Y %I:%M %p"
//   4. dates at 00:00 UTC: "%Y-%m-%d", "%m/%d/%Y", "%b %d, %Y", "%d %b %Y"
// Month names are English whatever the process locale. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvalo::meeting_import {

// The instant `text` names, or none when no rule fits (the callers then use the current time).
std::optional<std::int64_t> parse_import_date(std::string_view text);

// "%Y-%m-%d %H:%M:%S%.3f %z": a date, blanks, a time with a dot and exactly three digits of
// fractions of a second, blanks and a UTC offset ±hhmm or ±hh:mm, e.g. 2024-05-02 14:03:27.512 +0200.
std::optional<std::int64_t> parse_time_with_millis_and_offset(std::string_view text);

}  // namespace orvalo::meeting_import
