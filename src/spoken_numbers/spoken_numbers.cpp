/*
 * Rewrites a single word holding a number or a time as English words and leaves it as written when
 * no rule fits. spoken_form sets aside the punctuation around the word and hands the core to
 * converted_core, which tries the rules one after another and takes the first answer. The rules
 * parse the core themselves and get their number words from ICU through spellout; nullopt from any
 * step travels up and means "keep the word". SpokenWords applies this lazily over a text, one word
 * for each call of next.
 */
#include "spoken_numbers/spoken_numbers.h"

#include <unicode/fieldpos.h>
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <array>
#include <charconv>
#include <memory>

#include "audio_toolkit/text/unicode.h"

namespace orvalo::spoken_numbers {
namespace {

namespace text = audio_toolkit::text;

// Marks set aside in front of the core. Straight quotes are in this set and in the closing one;
// "$", "+", "-" and "%" are in neither, so they reach the rules.
bool is_opening(char32_t c) {
  switch (c) {
    case 0x22: case 0x27: case 0x28: case 0x5B: case 0x7B: case 0xAB: case 0x201C: case 0x2018: return true;
    default: return false;
  }
}

// The full stop is among these, so "a.m." reaches converted_core as "a.m" and "7pm." as "7pm".
bool is_closing(char32_t c) {
  switch (c) {
    case 0x21: case 0x22: case 0x27: case 0x29: case 0x2C: case 0x2E: case 0x3A: case 0x3B: case 0x3F:
    case 0x5D: case 0x7D: case 0xBB: case 0x2019: case 0x201D: case 0x2026: return true;
    default: return false;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) {
  // An empty run is refused, which makes "1..2" fail in dotted and "th" fail in ordinal.
  if (s.empty()) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

bool has_digit(std::string_view s) {
  for (char c : s)
    if (is_digit(c)) return true;
  return false;
}

// A run of ASCII digits as a signed 64-bit value; nullopt when it does not fit.
std::optional<std::int64_t> parse_int(std::string_view digits) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Too large a number sets ec: 9223372036854775807 still fits, one more gives nullopt.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Changes ASCII letters alone and keeps the length, so UTF-8 signs pass through intact.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// ICU's spellout formatter is not shared between threads: each thread keeps its own.
std::optional<std::string> spellout(std::int64_t value, const char16_t* rule_set) {
  // Built on a thread's first call. If that fails, the null pointer stays and each later call on
  // the thread answers nullopt without another try.
  thread_local std::unique_ptr<icu::RuleBasedNumberFormat> format = [] {
    UErrorCode status = U_ZERO_ERROR;
    auto f = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale("en"), status);
    return U_FAILURE(status) ? nullptr : std::move(f);
  }();
  if (!format) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out;
  icu::FieldPosition position;
  // The rule set is named per call, so one formatter serves both cardinals and ordinals.
  format->format(value, icu::UnicodeString(rule_set), out, position, status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string words;
  out.toUTF8String(words);
  if (words.empty() || has_digit(words)) return std::nullopt;
  return words;
}

std::string join_words(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// Clock time on the lower-cased core: "7:05pm", "12:00", "7pm", "7:pm".
std::optional<std::string> clock_time(std::string_view lc) {
  // Splits off am or pm, then hour and minutes at the colon. At least one of suffix and colon is
  // required, so a bare "7" is no time.
  std::string_view body = lc;
  std::string_view suffix;
  if (lc.size() >= 2 && (lc.ends_with("am") || lc.ends_with("pm"))) {
    suffix = lc.substr(lc.size() - 2);
    body = lc.substr(0, lc.size() - 2);
  }
  std::string_view hour = body;
  std::string_view minutes;
  if (auto colon = body.find(':'); colon != std::string_view::npos) {
    hour = body.substr(0, colon);
    minutes = body.substr(colon + 1);
  } else if (suffix.empty()) {
    return std::nullopt;
  }
  // At most two digits, checked here and below, so parse_int cannot fail and its result is
  // dereferenced directly.
  if (hour.empty() || hour.size() > 2 || !all_digits(hour)) return std::nullopt;
  // Minutes may be absent but not a single digit: "3:1" is no time and stays as written.
  if (!minutes.empty() && (minutes.size() != 2 || !all_digits(minutes))) return std::nullopt;
  const auto h = *parse_int(hour);
  const std::int64_t m = minutes.empty() ? 0 : *parse_int(minutes);
  // The hour range is the same with a suffix: "13pm" reads "thirteen PM".
  if (h > 23 || m > 59) return std::nullopt;
  std::vector<std::string> words;
  auto hw = cardinal_words(h);
  if (!hw) return std::nullopt;
  words.push_back(*hw);
  // A full hour names no minutes: "12:00" reads "twelve".
  if (m >= 1) {
    auto mw = cardinal_words(m);
    if (!mw) return std::nullopt;
    // Keeps the zero audible: "9:05" reads "nine oh five", not "nine five".
    if (m <= 9) words.emplace_back("oh");
    words.push_back(*mw);
  }
  if (suffix == "am") words.emplace_back("AM");
  if (suffix == "pm") words.emplace_back("PM");
  return join_words(words);
}

std::optional<std::string> ordinal(std::string_view lc) {
  if (lc.size() < 2) return std::nullopt;
  // Compares the lower-cased ending, so "22ND" works too and reads "twenty-second". The size check
  // above keeps the substr offset from wrapping around.
  const auto tail = lc.substr(lc.size() - 2);
  if (tail != "st" && tail != "nd" && tail != "rd" && tail != "th") return std::nullopt;
  const auto number = lc.substr(0, lc.size() - 2);
  if (!all_digits(number)) return std::nullopt;
  auto value = parse_int(number);
  if (!value) return std::nullopt;
  return ordinal_words(*value);
}

std::optional<std::string> dotted(std::string_view core) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = core.find('.', start);
    parts.push_back(core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Two parts are a decimal such as "1.5", which is left to amount; "1.2.10" reads "one point two
  // point ten".
  if (parts.size() < 3) return std::nullopt;
  std::string out;
  for (auto part : parts) {
    if (!all_digits(part)) return std::nullopt;
    auto value = parse_int(part);
    if (!value) return std::nullopt;
    auto words = cardinal_words(*value);
    if (!words) return std::nullopt;
    if (!out.empty()) out += " point ";
    out += *words;
  }
  return out;
}

struct Currency {
  std::string_view sign;
  std::string_view major_one, major_other, minor_one, minor_other;
  // False means decimals are read digit by digit, with no minor unit: "¥1.50" reads "one point
  // five zero yen".
  bool has_minor;
};
constexpr std::array<Currency, 4> kCurrencies{{
    {"$", "dollar", "dollars", "cent", "cents", true},
    {"\u20AC", "euro", "euros", "cent", "cents", true},
    {"\u00A3", "pound", "pounds", "penny", "pence", true},
    {"\u00A5", "yen", "yen", "", "", false},
}};

// Amounts, decimals, magnitudes and percentages: "$1.50", "-5%", "2.5k", "$3M", "0.5".
std::optional<std::string> amount(std::string_view core) {
  // `rest` shrinks from the left in a fixed order: sign, currency, integer, decimals, magnitude,
  // percent. "-$5" therefore parses, while "$-5" finds no integer and stays as written.
  std::string_view rest = core;
  bool negative = false;
  if (rest.starts_with("-")) {
    negative = true;
    rest.remove_prefix(1);
  } else if (rest.starts_with("\u2212")) {
    negative = true;
    // U+2212, the typographic minus, takes three bytes in UTF-8.
    rest.remove_prefix(3);
  } else if (rest.starts_with("+")) {
    rest.remove_prefix(1);
  }
  const Currency* currency = nullptr;
  for (const auto& c : kCurrencies) {
    if (rest.starts_with(c.sign)) {
      currency = &c;
      rest.remove_prefix(c.sign.size());
      break;
    }
  }
  std::size_t run = 0;
  std::string integer;
  while (run < rest.size() && (is_digit(rest[run]) || rest[run] == ',')) {
    // Commas are skipped wherever they stand in the run, so "1,234" gives "1234"; `run` still
    // counts them for the removal below.
    if (rest[run] != ',') integer += rest[run];
    ++run;
  }
  // A digit must come before the point, so ".5" stays as written.
  if (integer.empty()) return std::nullopt;
  rest.remove_prefix(run);
  // A plain integer ends here, whatever its sign or commas.
  if (rest.empty() && currency == nullptr) return std::nullopt;

  std::optional<std::string_view> decimals;
  if (rest.starts_with(".")) {
    std::size_t n = 1;
    while (n < rest.size() && is_digit(rest[n])) ++n;
    // A point needs a digit after it.
    if (n == 1) return std::nullopt;
    decimals = rest.substr(1, n - 1);
    rest.remove_prefix(n);
  }
  std::string_view magnitude;
  // Case matters from here on: "5M" is five million, while "5m" matches nothing and is refused
  // below.
  if (rest.starts_with("k") || rest.starts_with("K")) {
    magnitude = "thousand";
    rest.remove_prefix(1);
  } else if (rest.starts_with("bn")) {
    magnitude = "billion";
    rest.remove_prefix(2);
  } else if (rest.starts_with("B")) {
    magnitude = "billion";
    rest.remove_prefix(1);
  } else if (rest.starts_with("M")) {
    magnitude = "million";
    rest.remove_prefix(1);
  }
  bool percent = false;
  // After an optional "%" nothing may remain, so "5x" or "5%%" is refused as a whole instead of
  // being read in part.
  if (rest == "%") percent = true;
  else if (!rest.empty()) return std::nullopt;

  const auto value = parse_int(integer);
  if (!value) return std::nullopt;
  auto w = cardinal_words(*value);
  if (!w) return std::nullopt;
  std::string words = *w;

  std::optional<std::int64_t> cents;
  if (decimals) {
    // Decimals become cents when a currency with a minor unit has one or two of them and no
    // magnitude. Otherwise they are read as digits: "$2.5M" gives "two point five million
    // dollars".
    if (!magnitude.empty() || decimals->size() > 2 || currency == nullptr || !currency->has_minor) {
      words += " point " + digit_words(*decimals);
    } else {
      std::string padded(*decimals);
      // One decimal means tenths: "$1.5" is padded to "50" and reads "one dollar and fifty cents".
      if (padded.size() < 2) padded += '0';
      cents = parse_int(padded);
    }
  }
  // Added after the decimals, so that "2.5k" reads "two point five thousand".
  if (!magnitude.empty()) words += " " + std::string(magnitude);

  std::string out = negative ? "minus " : "";
  // Dereferences `currency`, so it may be called only in the branches below where that is not
  // null.
  auto minor = [&](std::int64_t c) -> std::optional<std::string> {
    auto cw = cardinal_words(c);
    if (!cw) return std::nullopt;
    return *cw + " " + std::string(c == 1 ? currency->minor_one : currency->minor_other);
  };
  if (currency == nullptr) {
    out += words;
  } else if (*value == 0 && magnitude.empty() && cents && *cents > 0) {
    // With nothing in the major unit the minor one stands alone: "$0.50" reads "fifty cents" and
    // "£0.01" "one penny".
    auto m = minor(*cents);
    if (!m) return std::nullopt;
    out += *m;
  } else {
    // "$0.00" reads "zero dollars" (plural, as for every amount that is not exactly one).
    const bool singular = *value == 1 && magnitude.empty() && (!decimals || cents);
    // "$1" and "$1.00" take the singular; "$1M" and "$1.234" take the plural.
    out += words + " " + std::string(singular ? currency->major_one : currency->major_other);
    if (cents && *cents >= 1) {
      auto m = minor(*cents);
      if (!m) return std::nullopt;
      out += " and " + *m;
    }
  }
  if (percent) out += " percent";
  return out;
}

std::optional<std::string> converted_core(std::string_view core) {
  const std::string lc = ascii_lower(core);
  // Must come before the digit test, which would turn these two away.
  if (core.size() == 3 && lc == "a.m") return std::string("AM");
  if (core.size() == 3 && lc == "p.m") return std::string("PM");
  if (!has_digit(core)) return std::nullopt;
  // The time and ordinal rules get the lower-cased core; amount needs the original case to tell
  // "M" from "m".
  if (auto t = clock_time(lc)) return t;
  if (auto o = ordinal(lc)) return o;
  if (auto d = dotted(core)) return d;
  return amount(core);
}

}  // namespace

std::string spoken_form(std::string_view word) {
  const auto points = text::decode(word);
  std::size_t lead = 0;
  while (lead < points.size() && is_opening(points[lead].value)) ++lead;
  // Stops at `lead`, so a mark that is in both sets is not counted twice; a word of punctuation
  // alone comes back unchanged.
  std::size_t trail = points.size();
  while (trail > lead && is_closing(points[trail - 1].value)) --trail;
  if (trail == lead) return std::string(word);
  // `lead` and `trail` count code points and are turned into byte offsets here: in "(€5)" the core
  // runs from byte 1 to byte 5, since the euro sign takes three.
  const std::size_t core_start = points[lead].offset;
  const std::size_t core_end = points[trail - 1].offset + points[trail - 1].length;
  auto core = converted_core(word.substr(core_start, core_end - core_start));
  if (!core) return std::string(word);
  return std::string(word.substr(0, core_start)) + *core + std::string(word.substr(core_end));
}

std::optional<Item> SpokenWords::next() {
  const auto word = text::next_word(text_, position_);
  // An empty word means the text is used up, and the iterator then turns equal to end().
  if (word.empty()) return std::nullopt;
  return Item{word, spoken_form(word)};
}

SpokenWords spoken_words(std::string_view text) { return SpokenWords(text); }

std::vector<Item> spoken_items(std::string_view text) {
  std::vector<Item> items;
  for (auto& item : spoken_words(text)) items.push_back(item);
  return items;
}

// Unlike cardinal_words this keeps leading zeros, which decimals need: "2.05" reads "two point
// zero five".
std::string digit_words(std::string_view text) {
  static constexpr std::array<std::string_view, 10> kDigits{"zero", "one", "two",   "three", "four",
                                                            "five", "six", "seven", "eight", "nine"};
  std::string out;
  for (char c : text) {
    if (!is_digit(c)) continue;
    if (!out.empty()) out += ' ';
    out += kDigits[static_cast<std::size_t>(c - '0')];
  }
  return out;
}

std::optional<std::string> cardinal_words(std::int64_t value) { return spellout(value, u"%spellout-cardinal"); }
std::optional<std::string> ordinal_words(std::int64_t value) { return spellout(value, u"%spellout-ordinal"); }

}  // namespace orvalo::spoken_numbers
