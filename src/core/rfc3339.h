// RFC 3339 date-times and the calendar arithmetic under them: parsing a date-time with any offset
// into milliseconds since the Unix epoch, writing an instant in UTC with whole seconds, and plain
// "YYYY-MM-DD" dates at 00:00 UTC. Independent of the process's time zone and locale. Pure; safe
// from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvalo::core {

// Days since 1970-01-01 of a proleptic Gregorian date (any year; month 1-12, day 1-31 unchecked).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
// The number of days of `month` (1-12) in `year`.
unsigned days_in_month(std::int64_t year, unsigned month);

// RFC 3339 with an offset, the whole text and nothing around it: date, "T", "t" or " ", time with
// an optional fraction (digits past the third ignored), then "Z", "z" or ±hh:mm. Milliseconds
// since the epoch, or none when the text is anything else or names no real date or time.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

// "%Y-%m-%d": four-digit year, month and day of one or two digits, the whole text; 00:00 UTC of
// that date in milliseconds since the epoch, or none.
std::optional<std::int64_t> parse_ymd_date(std::string_view text);

// `at` in UTC as "YYYY-MM-DDTHH:MM:SSZ" (the fraction of the second dropped, toward the past).
std::string format_rfc3339_utc_seconds(std::chrono::system_clock::time_point at);

}  // namespace orvalo::core
