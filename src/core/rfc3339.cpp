#include "core/rfc3339.h"

#include <array>

#include <fmt/format.h>

namespace orvalo::core {
namespace {

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads between `min` and `max` digits at `i`; none when fewer are there.
std::optional<unsigned> digits(std::string_view s, std::size_t& i, std::size_t min, std::size_t max) {
  std::size_t n = 0;
  unsigned value = 0;
  while (i + n < s.size() && n < max && is_digit(s[i + n])) {
    value = value * 10 + static_cast<unsigned>(s[i + n] - '0');
    ++n;
  }
  if (n < min) return std::nullopt;
  i += n;
  return value;
}

bool literal(std::string_view s, std::size_t& i, char c) {
  if (i < s.size() && s[i] == c) {
    ++i;
    return true;
  }
  return false;
}

struct Date {
  std::int64_t year;
  unsigned month, day;
};

// "YYYY-MM-DD" at `i`, the month and day with `min_digits` to 2 digits.
std::optional<Date> read_date(std::string_view s, std::size_t& i, std::size_t min_digits) {
  auto y = digits(s, i, 4, 4);
  if (!y || !literal(s, i, '-')) return std::nullopt;
  auto mo = digits(s, i, min_digits, 2);
  if (!mo || !literal(s, i, '-')) return std::nullopt;
  auto d = digits(s, i, min_digits, 2);
  if (!d) return std::nullopt;
  return Date{*y, *mo, *d};
}

std::optional<std::int64_t> civil_millis(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                                         unsigned minute, unsigned second, std::int64_t millis) {
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const std::int64_t days = days_from_civil(year, month, day);
  return ((days * 24 + hour) * 60 + minute) * 60'000 + static_cast<std::int64_t>(second) * 1000 + millis;
}

}  // namespace

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr std::array<unsigned, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  std::size_t i = 0;
  auto date = read_date(s, i, 2);
  if (!date) return std::nullopt;
  const auto [y, mo, d] = *date;
  if (!(literal(s, i, 'T') || literal(s, i, 't') || literal(s, i, ' '))) return std::nullopt;
  auto h = digits(s, i, 2, 2);
  if (!h || !literal(s, i, ':')) return std::nullopt;
  auto mi = digits(s, i, 2, 2);
  if (!mi || !literal(s, i, ':')) return std::nullopt;
  auto se = digits(s, i, 2, 2);
  if (!se) return std::nullopt;
  std::int64_t millis = 0;
  if (literal(s, i, '.')) {
    std::size_t count = 0;
    while (i < s.size() && is_digit(s[i])) {
      if (count < 3) millis = millis * 10 + (s[i] - '0');
      ++count;
      ++i;
    }
    if (count == 0) return std::nullopt;
    for (std::size_t k = count; k < 3; ++k) millis *= 10;
  }
  std::int64_t offset_minutes = 0;
  if (!(literal(s, i, 'Z') || literal(s, i, 'z'))) {
    int sign = 0;
    if (literal(s, i, '+')) sign = 1;
    else if (literal(s, i, '-')) sign = -1;
    else return std::nullopt;
    auto oh = digits(s, i, 2, 2);
    if (!oh || !literal(s, i, ':')) return std::nullopt;
    auto om = digits(s, i, 2, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset_minutes = sign * static_cast<std::int64_t>(*oh * 60 + *om);
  }
  if (i != s.size()) return std::nullopt;
  auto local = civil_millis(y, mo, d, *h, *mi, *se, millis);
  if (!local) return std::nullopt;
  return *local - offset_minutes * 60'000;
}

std::optional<std::int64_t> parse_ymd_date(std::string_view s) {
  std::size_t i = 0;
  auto date = read_date(s, i, 1);
  if (!date || i != s.size()) return std::nullopt;
  return civil_millis(date->year, date->month, date->day, 0, 0, 0, 0);
}

std::string format_rfc3339_utc_seconds(std::chrono::system_clock::time_point at) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
  const auto day = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{seconds - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

}  // namespace orvalo::core
