// Titles of history rows: the local date and time of the row's timestamp.
#include <fmt/format.h>
#include <locale.h>
#include <time.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "managers/history/manager.h"

namespace orvalo::managers::history {
namespace {

// The C locale, for English month names and AM/PM whatever LC_TIME says; made once.
locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

std::string recording_title(std::int64_t timestamp) {
  const std::string fallback = fmt::format("Recording {}", timestamp);
  if (timestamp < std::numeric_limits<time_t>::min() || timestamp > std::numeric_limits<time_t>::max()) return fallback;
  const time_t t = static_cast<time_t>(timestamp);
  tm local{};
  if (localtime_r(&t, &local) == nullptr) return fallback;
  const long long year = static_cast<long long>(local.tm_year) + 1900;
  if (year < 1 || year > 9999) return fallback;
  const locale_t locale = c_locale();
  if (locale == static_cast<locale_t>(0)) return fallback;
  // The year is written by us: four digits with leading zeros (strftime does not pad "%Y").
  auto part = [&](const char* pattern) -> std::string {
    std::array<char, 96> out{};
    const std::size_t n = strftime_l(out.data(), out.size(), pattern, &local, locale);
    return std::string(out.data(), n);
  };
  const std::string date = part("%B %e, ");
  const std::string time = part(" - %l:%M%p");
  if (date.empty() || time.empty()) return fallback;
  return fmt::format("{}{:04}{}", date, year, time);
}

}  // namespace orvalo::managers::history
