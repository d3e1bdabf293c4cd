/*
 * Splits the text at spaces and reads the words by position: optional day name, day, month, year,
 * clock, zone. The helpers return nullopt on bad input and parse_rfc2822 passes that on at once.
 * The date becomes a day count, the clock is added as seconds, and the zone offset is subtracted
 * last to reach UTC.
 */
#include "core/http_date.h"

#include <array>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

namespace orvalo::core {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// A sign, a space or an empty view gives nullopt. The callers allow at most four digits, so v
// stays at 9999 or below and cannot overflow.
std::optional<int> number(std::string_view s, size_t min_digits, size_t max_digits) {
  if (s.size() < min_digits || s.size() > max_digits) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Minutes east of UTC: "+0530" gives 5 * 60 + 30 = 330, "EST" gives -300. z must not be empty, as
// z[0] is read first; the word splitter stores no empty words.
std::optional<int> zone_offset_minutes(std::string_view z) {
  if ((z[0] == '+' || z[0] == '-') && z.size() == 5) {
    auto hh = number(z.substr(1, 2), 2, 2);
    auto mm = number(z.substr(3, 2), 2, 2);
    if (!hh || !mm || *mm > 59) return std::nullopt;
    const int off = *hh * 60 + *mm;
    return z[0] == '-' ? -off : off;
  }
  struct Named {
    const char* name;
    int hours;
  };
  static constexpr std::array<Named, 12> kNamed{{{"UT", 0}, {"GMT", 0}, {"UTC", 0}, {"Z", 0},
                                                 {"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5},
                                                 {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}}};
  for (const auto& n : kNamed) {
    if (iequals(z, n.name)) return n.hours * 60;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> parse_rfc2822(std::string_view text) {
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; otherwise
    // they fail the second.
    if (c < 0x20 || c > 0x7E) return std::nullopt;
  }
  // Split at spaces, keeping "," and ":" inside the words.
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  size_t w = 0;
  if (w < words.size() && !words[w].empty() && std::isalpha(static_cast<unsigned char>(words[w][0]))) {
    static constexpr std::array<const char*, 7> kDays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    std::string_view day = words[w];
    if (!day.ends_with(',')) return std::nullopt;
    day.remove_suffix(1);
    bool known = false;
    for (const char* d : kDays) known = known || iequals(day, d);
    if (!known) return std::nullopt;
    ++w;
  }
  // w is at most words.size(), so the subtraction cannot wrap. The reads up to words[w + 4] below
  // rely on this count.
  if (words.size() - w != 5) return std::nullopt;
  auto day = number(words[w], 1, 2);
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int month = 0;
  for (int m = 0; m < 12; ++m) {
    if (iequals(words[w + 1], kMonths[m])) month = m + 1;
  }
  auto year = number(words[w + 2], 2, 4);
  if (!day || month == 0 || !year) return std::nullopt;
  // 94 becomes 1994, 49 becomes 2049, and the three-digit 100 becomes 2000.
  if (words[w + 2].size() == 2) *year += *year < 50 ? 2000 : 1900;
  else if (words[w + 2].size() == 3) *year += 1900;

  std::string_view clock = words[w + 3];
  std::vector<std::string_view> parts;
  size_t p = 0;
  while (true) {
    const auto colon = clock.find(':', p);
    parts.push_back(clock.substr(p, colon == std::string_view::npos ? std::string_view::npos : colon - p));
    if (colon == std::string_view::npos) break;
    p = colon + 1;
  }
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  auto hh = number(parts[0], 2, 2);
  auto mi = number(parts[1], 2, 2);
  std::optional<int> ss = parts.size() == 3 ? number(parts[2], 2, 2) : std::optional<int>(0);
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (!hh || !mi || !ss || *hh > 23 || *mi > 59 || *ss > 60) return std::nullopt;
  auto offset = zone_offset_minutes(words[w + 4]);
  if (!offset) return std::nullopt;

  const std::chrono::year_month_day ymd{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(month)},
                                        std::chrono::day{static_cast<unsigned>(*day)}};
  // Catches days that the month lacks, such as 31 Apr or 29 Feb 1995.
  if (!ymd.ok()) return std::nullopt;
  const auto days = std::chrono::sys_days{ymd}.time_since_epoch().count();
  return static_cast<std::int64_t>(days) * 86400 + *hh * 3600 + *mi * 60 + *ss - static_cast<std::int64_t>(*offset) * 60;
}

}  // namespace orvalo::core
