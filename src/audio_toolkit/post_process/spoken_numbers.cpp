#include "audio_toolkit/post_process/spoken_numbers.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "audio_toolkit/post_process/words.h"
#include "audio_toolkit/text/regex.h"
#include "audio_toolkit/text/unicode.h"

namespace orvalo::audio_toolkit::post_process {

namespace text = audio_toolkit::text;

namespace {

struct NamedValue {
  std::string_view word;
  double value;
};

constexpr std::array<NamedValue, 29> kCardinals = {{
    {"a", 1},          {"zero", 0},       {"one", 1},        {"two", 2},        {"three", 3},
    {"four", 4},       {"five", 5},       {"six", 6},        {"seven", 7},      {"eight", 8},
    {"nine", 9},       {"ten", 10},       {"eleven", 11},    {"twelve", 12},    {"thirteen", 13},
    {"fourteen", 14},  {"fifteen", 15},   {"sixteen", 16},   {"seventeen", 17}, {"eighteen", 18},
    {"nineteen", 19},  {"twenty", 20},    {"thirty", 30},    {"forty", 40},     {"fifty", 50},
    {"sixty", 60},     {"seventy", 70},   {"eighty", 80},    {"ninety", 90},
}};

struct NamedOrdinal {
  std::string_view word;
  int value;
  std::string_view suffix;
};

constexpr std::array<NamedOrdinal, 29> kOrdinals = {{
    {"first", 1, "st"},         {"second", 2, "nd"},        {"third", 3, "rd"},
    {"fourth", 4, "th"},        {"fifth", 5, "th"},         {"sixth", 6, "th"},
    {"seventh", 7, "th"},       {"eighth", 8, "th"},        {"ninth", 9, "th"},
    {"tenth", 10, "th"},        {"eleventh", 11, "th"},     {"twelfth", 12, "th"},
    {"thirteenth", 13, "th"},   {"fourteenth", 14, "th"},   {"fifteenth", 15, "th"},
    {"sixteenth", 16, "th"},    {"seventeenth", 17, "th"},  {"eighteenth", 18, "th"},
    {"nineteenth", 19, "th"},   {"twentieth", 20, "th"},    {"thirtieth", 30, "th"},
    {"fortieth", 40, "th"},     {"fiftieth", 50, "th"},     {"sixtieth", 60, "th"},
    {"seventieth", 70, "th"},   {"eightieth", 80, "th"},    {"ninetieth", 90, "th"},
    {"hundredth", 100, "th"},   {"thousandth", 1000, "th"},
}};

constexpr std::array<NamedValue, 8> kYearBases = {{
    {"twenty", 2000}, {"thirteen", 1300}, {"fourteen", 1400}, {"fifteen", 1500},
    {"sixteen", 1600}, {"seventeen", 1700}, {"eighteen", 1800}, {"nineteen", 1900},
}};

constexpr std::array<NamedValue, 3> kScales = {{{"thousand", 1e3}, {"million", 1e6}, {"billion", 1e9}}};

constexpr std::array<std::string_view, 11> kUnitWords = {
    "b", "k", "m", "x", "dollar", "dollars", "percent", "hundred", "thousand", "million", "billion"};

template <typename Table>
auto find_in(const Table& table, std::string_view word) -> const typename Table::value_type* {
  for (const auto& entry : table) {
    if (entry.word == word && !word.empty()) return &entry;
  }
  return nullptr;
}

bool is_unit_word(std::string_view lowered) {
  for (auto unit : kUnitWords) {
    if (unit == lowered) return true;
  }
  return false;
}

bool ends_in_clause_punctuation(std::string_view word) {
  return !word.empty() && is_clause_punctuation(word.back());
}

// Year bases and scale words, looked up by a word already lower-cased.
std::optional<double> year_base(std::string_view lowered) {
  const auto* entry = find_in(kYearBases, lowered);
  if (!entry) return std::nullopt;
  return entry->value;
}

std::optional<double> scale_value(std::string_view lowered) {
  const auto* entry = find_in(kScales, lowered);
  if (!entry) return std::nullopt;
  return entry->value;
}

// The lower-cased word without trailing punctuation: the form most steps of the run compare.
std::string run_word(std::string_view word) { return lower_word(strip_trailing_punctuation(word)); }

// Shortest decimal form: 2.5 -> "2.5", 5.0 -> "5". A whole value is written in plain digits
// however large (every value from 2^53 up is whole), never with an exponent.
std::string shortest_decimal(double value) {
  if (std::isfinite(value) && value == std::trunc(value)) return fmt::format("{:.0f}", value);
  return fmt::format("{}", value);
}

// A whole value past the 64-bit range in digits with "," every three from the right, as
// format_with_commas writes the ones inside it.
std::string commas_of_whole(double value) {
  const std::string digits = shortest_decimal(value);
  if (digits.find_first_not_of("-0123456789") != std::string::npos) return digits;  // infinity
  const std::size_t sign = digits.starts_with('-') ? 1 : 0;
  std::string out = digits.substr(0, sign);
  for (std::size_t k = sign; k < digits.size(); ++k) {
    if (k > sign && (digits.size() - k) % 3 == 0) out += ',';
    out += digits[k];
  }
  return out;
}

std::string write_whole_or_decimal(double value) {
  // Whole values that fit an integer; anything else (halves, absurdly long scale chains) in
  // shortest decimal form.
  if (value == std::floor(value) && std::fabs(value) < 9.0e18) {
    auto n = static_cast<std::int64_t>(value);
    if (n >= -999 && n <= 999) return std::to_string(n);
    if (n >= 1000 && n <= 2999 && n % 100 != 0 && n % 1000 < 100) return std::to_string(n);
    return format_with_commas(n);
  }
  if (value == std::floor(value)) return commas_of_whole(value);
  return shortest_decimal(value);
}

bool is_multiple(double value, double of) { return std::fmod(value, of) == 0.0; }

// Tries a spoken year at `i`; on success appends it and returns the number of words consumed.
std::size_t try_year(Words& words, std::size_t i, std::string& out) {
  std::string_view word = words[i];
  if (ends_in_clause_punctuation(word) || !words.exists(i + 1)) return 0;
  auto base = year_base(lower_word(trim_ascii_punctuation(word)));
  if (!base) return 0;
  std::string next = lower_word(trim_ascii_punctuation(words[i + 1]));
  double year = 0;
  std::size_t consumed = 0;
  if (next == "o" || next == "oh") {
    if (!words.exists(i + 2)) return 0;
    auto third = cardinal_word_value(trim_ascii_punctuation(words[i + 2]));
    if (!third || *third >= 10) return 0;
    year = *base + *third;
    consumed = 3;
  } else if (next == "hundred") {
    year = *base;
    consumed = 2;
  } else if (auto v = cardinal_word_value(next)) {
    if (*v >= 10 && *v < 20) {
      year = *base + *v;
      consumed = 2;
    } else if (*v >= 20 && *v <= 90 && is_multiple(*v, 10)) {
      year = *base + *v;
      consumed = 2;
      if (!ends_in_clause_punctuation(words[i + 1]) && words.exists(i + 2)) {
        auto u = cardinal_word_value(trim_ascii_punctuation(words[i + 2]));
        if (u && *u < 10) {
          year += *u;
          consumed = 3;
        }
      }
    } else {
      return 0;
    }
  } else {
    return 0;
  }
  out += std::to_string(static_cast<std::int64_t>(year));
  out += trailing_punctuation(words[i + consumed - 1]);
  return consumed;
}

// A number run starting at `i` whose first word has the cardinal value `start`. Appends the
// written run (or the first word as written) and returns the number of words consumed.
std::size_t number_run(Words& words, std::size_t i, double start, std::string_view first, std::string& out) {
  double total = 0;
  double current = start;
  std::size_t j = i + 1;
  bool combined = false;
  bool decimal = false;
  std::string digits;
  // An "and" (or the "a" of "a half") is consumed on the promise that the number goes on after
  // it. When the run ends before the word after it joins, those words go back to the text, so
  // "one and two" keeps its "and".
  struct Checkpoint {
    std::size_t j;
    bool combined;
  };
  std::optional<Checkpoint> pending;

  while (words.exists(j)) {
    if (ends_in_clause_punctuation(words[j - 1])) break;
    std::string w = run_word(words[j]);
    if (w == "a") {
      if (words.exists(j + 1) && run_word(words[j + 1]) == "half") {
        if (!pending) pending = Checkpoint{j, combined};
        j += 1;
        continue;
      }
      break;
    }
    if (w == "and") {
      if (words.exists(j + 1)) {
        std::string after = run_word(words[j + 1]);
        if (cardinal_word_value(after) || after == "half" || after == "a") {
          pending = Checkpoint{j, combined};
          combined = true;
          j += 1;
          continue;
        }
      }
      break;
    }
    if (w == "half") {
      current += 0.5;
      combined = true;
    } else if (w == "point") {
      j += 1;
      decimal = true;
      pending.reset();
      while (words.exists(j)) {
        if (ends_in_clause_punctuation(words[j - 1])) break;
        auto d = cardinal_word_value(run_word(words[j]));
        if (!d || *d >= 10) break;
        digits += static_cast<char>('0' + static_cast<int>(*d));
        j += 1;
      }
      break;
    } else if (w == "hundred") {
      current = current == 0 ? 100 : current * 100;
      combined = true;
    } else if (auto scale = scale_value(w)) {
      total += (current == 0 ? 1 : current) * *scale;
      current = 0;
      combined = true;
    } else if (auto u = cardinal_word_value(w)) {
      if (current == 0) {
        current = *u;
      } else {
        // Tens join only hundreds (three hundred twenty), units only tens (twenty three).
        bool fits = *u >= 10 ? (current >= 100 && is_multiple(current, 100))
                             : (current >= 20 && is_multiple(current, 10));
        if (!fits) break;
        current += *u;
        combined = true;
      }
    } else {
      break;
    }
    pending.reset();
    j += 1;
  }
  if (pending) {
    j = pending->j;
    combined = pending->combined;
  }

  const double value = total + current;
  const std::size_t length = j - i;
  if (length == 1 && !combined) {
    bool before_unit = false;
    if (words.exists(i + 1)) {
      std::string next = run_word(words[i + 1]);
      // A lone "a" before a one-letter unit is the article ("a B", "eight a m"), not a number.
      bool letter_unit = next.size() == 1;
      before_unit = is_unit_word(next) && !(letter_unit && lower_word(first) == "a");
    }
    if (!before_unit) {
      std::string lowered = lower_word(first);
      if (lowered == "a" || lowered == "one") {
        out += words[i];
        return 1;
      }
    }
  }
  if (decimal && !digits.empty()) {
    double whole = std::trunc(value);
    out += std::fabs(whole) < 9.0e18 ? std::to_string(static_cast<std::int64_t>(whole)) : shortest_decimal(whole);
    out += '.';
    out += digits;
  } else if (decimal) {
    out += shortest_decimal(value);
  } else {
    out += write_whole_or_decimal(value);
  }
  out += trailing_punctuation(words[j - 1]);
  return length;
}

std::string word_pass(std::string_view input) {
  Words words(input);
  std::string out = text::take_text_buffer(input.size());
  out.reserve(input.size());
  std::size_t i = 0;
  while (words.exists(i)) {
    words.release_before(i);
    if (i > 0) out += ' ';
    std::string_view word = words[i];
    if (std::size_t consumed = try_year(words, i, out)) {
      i += consumed;
      continue;
    }
    if (word.front() >= '0' && word.front() <= '9') {
      out += word;
      i += 1;
      continue;
    }
    std::string_view c = strip_trailing_punctuation(word);
    auto value = cardinal_word_value(c);
    // "a half hour" is no number: a run never starts with the article before "half".
    bool article_before_half = words.exists(i + 1) && lower_word(c) == "a" && run_word(words[i + 1]) == "half";
    if (!value || article_before_half) {
      out += word;
      i += 1;
      continue;
    }
    i += number_run(words, i, *value, c, out);
  }
  return out;
}

// The number of a pattern match: decimal digits of any script (the patterns' \d is Unicode) with
// an optional fraction; 0 when it does not parse.
double parse_number(std::string_view digits) {
  double whole = 0;
  double fraction = 0;
  double scale = 1;
  bool in_fraction = false;
  bool any = false;
  for (const auto& p : text::decode(digits)) {
    if (p.value == '.' && !in_fraction) {
      in_fraction = true;
      continue;
    }
    int d = text::decimal_digit_value(p.value);
    if (d < 0) return 0;
    any = true;
    if (in_fraction) {
      scale /= 10;
      fraction += d * scale;
    } else {
      whole = whole * 10 + d;
    }
  }
  return any ? whole + fraction : 0;
}

std::string commas_of_product(double number, double multiplier) {
  double product = std::trunc(number * multiplier);
  if (!(std::fabs(product) < 9.0e18)) return commas_of_whole(product);
  return format_with_commas(static_cast<std::int64_t>(product));
}

// The multiplier of a letter suffix. Caseless Unicode matching also lets the Kelvin sign stand
// for "k"; anything but the six ASCII letters gives nothing and the match stays as written.
std::optional<double> letter_multiplier(std::string_view letter) {
  if (letter == "k" || letter == "K") return 1e3;
  if (letter == "m" || letter == "M") return 1e6;
  if (letter == "b" || letter == "B") return 1e9;
  return std::nullopt;
}

struct PatternPass {
  text::Regex letter_suffix = text::Regex::constant(R"((?i)\b(\d+(?:\.\d+)?)\s*([kmb])\b)");
  text::Regex scale_word = text::Regex::constant(R"((?i)\b(\d+(?:\.\d+)?)\s+(thousand|million|billion)\b)");
  // A "$" already written before the number is taken in, so that "$5 dollars" is "$5", not "$$5".
  text::Regex dollars = text::Regex::constant(R"((?i)\$?\b(\d[\d,]*(?:\.\d{1,2})?)\s+dollars?\b)");
};

const PatternPass& pattern_pass() {
  static const PatternPass compiled;
  return compiled;
}

}  // namespace

bool is_ascii_punctuation(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 33 && u <= 47) || (u >= 58 && u <= 64) || (u >= 91 && u <= 96) || (u >= 123 && u <= 126);
}

bool is_clause_punctuation(char c) {
  return c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?';
}

std::string lower_word(std::string_view word) {
  bool ascii = true;
  for (char c : word) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (!ascii) return text::to_lower(word);
  std::string out(word);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<double> cardinal_word_value(std::string_view word) {
  const auto* entry = find_in(kCardinals, lower_word(word));
  if (!entry) return std::nullopt;
  return entry->value;
}

std::optional<OrdinalValue> ordinal_word_value(std::string_view word) {
  const auto* entry = find_in(kOrdinals, lower_word(word));
  if (!entry) return std::nullopt;
  return OrdinalValue{entry->value, entry->suffix};
}

std::string format_with_commas(std::int64_t value) {
  // The magnitude as unsigned, so the most negative value has one too.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3 + 1);
  if (value < 0) out += '-';
  for (std::size_t k = 0; k < digits.size(); ++k) {
    if (k > 0 && (digits.size() - k) % 3 == 0) out += ',';
    out += digits[k];
  }
  return out;
}

std::string_view trim_ascii_punctuation(std::string_view word) {
  std::size_t begin = 0;
  while (begin < word.size() && is_ascii_punctuation(word[begin])) ++begin;
  return strip_trailing_punctuation(word.substr(begin));
}

std::string_view strip_trailing_punctuation(std::string_view word) {
  std::size_t end = word.size();
  while (end > 0 && is_ascii_punctuation(word[end - 1])) --end;
  return word.substr(0, end);
}

std::string_view trailing_punctuation(std::string_view word) {
  return word.substr(strip_trailing_punctuation(word).size());
}

std::string convert_spoken_numbers(std::string_view input) {
  const auto& patterns = pattern_pass();
  std::string out = word_pass(input);
  patterns.letter_suffix.replace_all_in_place(out, [](const text::RegexMatch& m, std::string& o) {
    auto multiplier = letter_multiplier(m.group(2));
    o += multiplier ? commas_of_product(parse_number(m.group(1)), *multiplier) : std::string(m.group(0));
  });
  patterns.scale_word.replace_all_in_place(out, [](const text::RegexMatch& m, std::string& o) {
    auto scale = scale_value(lower_word(m.group(2)));
    o += scale ? commas_of_product(parse_number(m.group(1)), *scale) : std::string(m.group(0));
  });
  patterns.dollars.replace_all_in_place(out, "$$$1");
  return out;
}

}  // namespace orvalo::audio_toolkit::post_process
