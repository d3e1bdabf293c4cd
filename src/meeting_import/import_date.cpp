/*
 * Turns date texts of several shapes into Unix milliseconds, or nothing when no shape fits. A
 * general import date is trimmed, then tried as RFC 3339, as a plain number and against a table of
 * formats, and the first success wins. The format matcher and the separate reader for times with
 * milliseconds and an offset both move a cursor over the text, collect numbers in a plain struct
 * and leave range checks and arithmetic to one shared conversion. Texts matched by the table carry
 * no zone and are taken as UTC.
 */
#include "meeting_import/import_date.h"

#include <array>
#include <cctype>
#include <charconv>
#include <limits>
#include <string>

#include "core/rfc3339.h"
#include "core/unicode.h"

namespace orvalo::meeting_import {

namespace {

using core::days_from_civil;
using core::days_in_month;

struct Fields {
  std::int64_t year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // Both stay -1 until their code is read, which lets match_format tell a 12-hour time from a
  // 24-hour one.
  int hour12 = -1;   // set by %I
  int pm = -1;       // set by %p: 0 AM, 1 PM
  std::int64_t millis = 0;
};

std::optional<std::int64_t> to_millis(const Fields& f) {
  // The month is checked first, so days_in_month is only asked about months 1 to 12. February 30
  // fails here, and a second of 60 fails below.
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > days_in_month(f.year, f.month)) return std::nullopt;
  if (f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  const std::int64_t days = days_from_civil(f.year, f.month, f.day);
  // One day, 01:01:01 after the epoch gives ((1 * 24 + 1) * 60 + 1) * 60,000 + 1,000 = 90,061,000.
  // Days before 1970 are negative, and the time of day still counts forward from their midnight.
  return ((days * 24 + f.hour) * 60 + f.minute) * 60'000 + static_cast<std::int64_t>(f.second) * 1000 + f.millis;
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

// A cursor over the text with the small set of readers the formats need.
struct Cursor {
  std::string_view s;
  std::size_t i = 0;

  bool done() const { return i == s.size(); }
  // Moves only on a match, so a caller can try one character after another at the same place, or
  // treat one as optional.
  bool literal(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // Digits only, between `min` and `max` of them.
  std::optional<unsigned> digits(std::size_t min, std::size_t max) {
    // Takes digits greedily up to `max` and leaves any further ones for the next reader: with a
    // maximum of 2, "123" gives 12 and the "3" then fails the separator. Callers ask for at most 4
    // digits, so `value` cannot overflow.
    std::size_t n = 0;
    unsigned value = 0;
    while (i + n < s.size() && n < max && std::isdigit(static_cast<unsigned char>(s[i + n]))) {
      value = value * 10 + static_cast<unsigned>(s[i + n] - '0');
      ++n;
    }
    if (n < min) return std::nullopt;
    i += n;
    return value;
  }
  bool spaces() {
    const std::size_t start = i;
    while (i < s.size() && is_space(s[i])) ++i;
    return i > start;
  }
  // An English month name, abbreviated or in full, any letter case.
  std::optional<unsigned> month_name() {
    static constexpr std::array<std::string_view, 12> names{"january", "february", "march",     "april",
                                                            "may",     "june",     "july",      "august",
                                                            "september", "october", "november", "december"};
    // The whole run of letters has to be a name, so "Mar" and "March" both give 3 while "Marc"
    // gives nothing and leaves the cursor where it was.
    std::size_t n = 0;
    while (i + n < s.size() && std::isalpha(static_cast<unsigned char>(s[i + n]))) ++n;
    std::string word(s.substr(i, n));
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::size_t m = 0; m < names.size(); ++m) {
      if (word == names[m] || (word.size() == 3 && names[m].substr(0, 3) == word)) {
        i += n;
        return static_cast<unsigned>(m + 1);
      }
    }
    return std::nullopt;
  }
  std::optional<int> am_pm() {
    if (i + 2 > s.size()) return std::nullopt;
    const char a = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    const char b = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i + 1])));
    if (b != 'm' || (a != 'a' && a != 'p')) return std::nullopt;
    i += 2;
    return a == 'p' ? 1 : 0;
  }
};

// Matches `format` (strftime codes %Y %m %d %H %I %M %S %b %p; a space matches one or more
// blanks; anything else literally) against the whole text.
std::optional<std::int64_t> match_format(std::string_view value, std::string_view format) {
  Cursor c{value};
  Fields f;
  for (std::size_t k = 0; k < format.size(); ++k) {
    const char ch = format[k];
    if (ch == ' ') {
      if (!c.spaces()) return std::nullopt;
      continue;
    }
    if (ch != '%') {
      if (!c.literal(ch)) return std::nullopt;
      continue;
    }
    // Reads the character after '%' without a bounds check, so a format must never end in a lone
    // '%'.
    const char code = format[++k];
    std::optional<unsigned> n;
    switch (code) {
      case 'Y':
        if (!(n = c.digits(4, 4))) return std::nullopt;
        f.year = *n;
        break;
      case 'm':
        if (!(n = c.digits(1, 2))) return std::nullopt;
        f.month = *n;
        break;
      case 'd':
        if (!(n = c.digits(1, 2))) return std::nullopt;
        f.day = *n;
        break;
      case 'H':
        if (!(n = c.digits(1, 2))) return std::nullopt;
        f.hour = *n;
        break;
      case 'I':
        if (!(n = c.digits(1, 2)) || *n < 1 || *n > 12) return std::nullopt;
        f.hour12 = static_cast<int>(*n);
        break;
      case 'M':
        if (!(n = c.digits(1, 2))) return std::nullopt;
        f.minute = *n;
        break;
      case 'S':
        if (!(n = c.digits(1, 2))) return std::nullopt;
        f.second = *n;
        break;
      case 'b':
        if (!(n = c.month_name())) return std::nullopt;
        f.month = *n;
        break;
      case 'p': {
        auto p = c.am_pm();
        if (!p) return std::nullopt;
        f.pm = *p;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  // Text left over is a mismatch; otherwise a date-only format would accept a longer text and lose
  // its time.
  if (!c.done()) return std::nullopt;
  if (f.hour12 >= 0) {
    if (f.pm < 0) return std::nullopt;
    f.hour = static_cast<unsigned>(f.hour12 % 12 + (f.pm == 1 ? 12 : 0));
  }
  return to_millis(f);
}

// "+5", "-5", "1709634600": digits only after an optional sign, within 64 bits.
std::optional<std::int64_t> parse_integer(std::string_view value) {
  // The sign is taken off by hand because std::from_chars accepts a leading minus but no plus.
  std::string_view digits = value;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse with the sign so that the most negative value still fits.
  std::string signed_text = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), n);
  if (ec != std::errc{} || end != signed_text.data() + signed_text.size()) return std::nullopt;
  // Magnitude decides the unit: 1709634600 is below the bound and becomes 1709634600000, while
  // 1709634600000 is above it and is returned unchanged. Negative numbers always count as seconds.
  if (n > 100'000'000'000) return n;  // already milliseconds
  std::int64_t ms = 0;
  // Positive values are small enough by now, so only a very large negative number can overflow
  // here.
  if (__builtin_mul_overflow(n, std::int64_t{1000}, &ms)) return std::nullopt;
  return ms;
}

}  // namespace

// Accepts texts such as "2024-03-05 10:30:00.250 +02:00". Nothing is trimmed, so a blank at either
// end makes it fail.
std::optional<std::int64_t> parse_time_with_millis_and_offset(std::string_view value) {
  Cursor c{value};
  Fields f;
  auto y = c.digits(4, 4);
  if (!y || !c.literal('-')) return std::nullopt;
  auto mo = c.digits(1, 2);
  if (!mo || !c.literal('-')) return std::nullopt;
  auto d = c.digits(1, 2);
  if (!d || !c.spaces()) return std::nullopt;
  auto h = c.digits(1, 2);
  if (!h || !c.literal(':')) return std::nullopt;
  auto mi = c.digits(1, 2);
  if (!mi || !c.literal(':')) return std::nullopt;
  auto se = c.digits(1, 2);
  if (!se || !c.literal('.')) return std::nullopt;
  const std::size_t fraction_at = c.i;
  auto ms = c.digits(3, 3);
  if (!ms || c.i != fraction_at + 3 || (!c.done() && std::isdigit(static_cast<unsigned char>(c.s[c.i]))))
    return std::nullopt;
  if (!c.spaces()) return std::nullopt;
  int sign = 0;
  if (c.literal('+')) sign = 1;
  else if (c.literal('-')) sign = -1;
  else return std::nullopt;
  auto oh = c.digits(2, 2);
  if (!oh) return std::nullopt;
  (void)c.literal(':');
  // The colon before the minutes is optional, so "+0530" and "+05:30" read alike.
  auto om = c.digits(2, 2);
  if (!om || *oh > 23 || *om > 59 || !c.done()) return std::nullopt;
  f.year = *y, f.month = *mo, f.day = *d, f.hour = *h, f.minute = *mi, f.second = *se, f.millis = *ms;
  auto local = to_millis(f);
  if (!local) return std::nullopt;
  // An offset east of UTC is ahead of it and is subtracted: 10:30 at +02:00 loses 120 minutes and
  // becomes 08:30 UTC.
  return *local - sign * static_cast<std::int64_t>(*oh * 60 + *om) * 60'000;
}

std::optional<std::int64_t> parse_import_date(std::string_view raw) {
  const std::string_view value = core::unicode_trim(raw);
  if (value.empty()) return std::nullopt;
  if (auto t = core::parse_rfc3339(value)) return t;
  if (auto t = parse_integer(value)) return t;
  // Slashed dates starting with the month read "03/04/2024" as March 4; "25/12/2024" matches the
  // pattern but fails the month check in to_millis.
  static constexpr std::array<std::string_view, 10> formats{
      "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y/%m/%d %H:%M:%S", "%m/%d/%Y %H:%M:%S", "%m/%d/%Y %H:%M",
      "%b %d, %Y %I:%M %p", "%Y-%m-%d", "%m/%d/%Y", "%b %d, %Y", "%d %b %Y"};
  for (std::string_view format : formats) {
    if (auto t = match_format(value, format)) return t;
  }
  return std::nullopt;
}

}  // namespace orvalo::meeting_import
