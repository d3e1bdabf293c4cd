/*
 * Turns extracted text into readable paragraphs line by line: the input is cut at line feeds,
 * lines are dropped, kept or joined, and the result is put back together with line feeds. For PDF
 * text, clean_pdf_text has to run before normalize_extracted_text, because it recognises headers
 * and page numbers by their standing on a line of their own, which joining can undo. Whether two
 * lines join depends on the characters on both sides of the break and on whether the second is a
 * heading. No state is kept between calls.
 */
#include "link_text/normalize.h"

#include <string_view>
#include <unordered_map>
#include <vector>

#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"
#include "link_text/ascii.h"

namespace orvalo::link_text {
namespace {

namespace text = ::orvalo::audio_toolkit::text;

// The pieces of `s` between line feeds; a final line feed leaves an empty last piece.
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(s.substr(start));
      return lines;
    }
    lines.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

// The line's words joined by single spaces.
std::string collapse(std::string_view line) {
  std::string out;
  for (std::string_view word : text::split_whitespace(line)) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

char32_t first_char(std::string_view s) { return text::decode_at(s, 0).value; }

// `s` must not be empty, or the size minus one wraps around. Continuation bytes are stepped over
// backwards to the lead byte: for a line ending in U+201D, stored as E2 80 9D, two steps back
// reach E2.
char32_t last_char(std::string_view s) {
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return text::decode_at(s, i).value;
}

bool is_letter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return c >= 0xAA && text::is_alphabetic(c);
}

bool is_upper_letter(char32_t c) {
  if (c >= 'A' && c <= 'Z') return true;
  return c >= 0xC0 && c <= 0x1F3FF && text::is_uppercase(c);
}

// A short line with at least one letter, every letter uppercase ("2024 ANNUAL REPORT").
bool is_heading(std::string_view line) {
  // The limit counts bytes, not characters, so a heading in Cyrillic, at two bytes a letter,
  // reaches it after about 30 letters.
  if (line.size() >= 60) return false;
  bool any = false;
  for (std::size_t i = 0; i < line.size();) {
    const auto cp = text::decode_at(line, i);
    i += cp.length;
    if (!is_letter(cp.value)) continue;
    // Letters without case, such as Chinese ones, are not uppercase, so a line that holds one is
    // no heading.
    if (!is_upper_letter(cp.value)) return false;
    any = true;
  }
  return any;
}

bool ends_sentence(char32_t c) {
  switch (c) {
    case '!': case '"': case ')': case '*': case '.': case ':': case ';': case '?': case ']': case '_': case 0x201D:
      return true;
    default:
      return false;
  }
}

bool starts_block(char32_t c) {
  switch (c) {
    case '[': case '_': case '#': case '*': case '-': case '>': case 0x2022:
      return true;
    default:
      return false;
  }
}

bool continues_sentence(char32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c >= 0xAA && text::is_lowercase(c);
}

// Whether `line` is joined to the line `current` before it.
bool joins(std::string_view current, std::string_view line) {
  // Neither line may be empty. The heading test matters for lines that open with a digit: "2024
  // ANNUAL REPORT" would pass as a continuation by its "2" alone. "the report" and "was late"
  // join; "the report." and "was late" do not.
  return !ends_sentence(last_char(current)) && !starts_block(first_char(line)) && !is_heading(line) &&
         continues_sentence(first_char(line));
}

bool is_ascii_number(std::string_view word) {
  // Four digits are allowed, so a year alone on its line, "2024", reads as a page number too,
  // while "12345" does not.
  if (word.empty() || word.size() > 4) return false;
  for (char c : word)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_number_or_roman(std::string_view word) { return is_ascii_number(word) || is_roman_numeral(word); }

// Removes the first of `prefixes` that `s` starts with.
template <std::size_t N>
void drop_first_prefix(std::string_view& s, const std::string_view (&prefixes)[N]) {
  for (std::string_view p : prefixes) {
    if (s.starts_with(p)) {
      s.remove_prefix(p.size());
      return;
    }
  }
}

bool is_dash_or_space(char32_t c) { return c == '-' || c == 0x2013 || c == 0x2014 || text::is_whitespace(c); }

}  // namespace

std::string normalize_extracted_text(std::string_view input) {
  std::string without_cr;
  without_cr.reserve(input.size());
  for (char c : input)
    if (c != '\r') without_cr.push_back(c);

  std::vector<std::string> output;
  std::string current;
  bool previous_empty = false;
  for (std::string_view raw : split_lines(without_cr)) {
    std::string line = collapse(raw);
    const bool empty = line.empty();
    if (empty) {
      // An empty line ends the paragraph, so the lines on either side of it never reach joins()
      // together.
      if (!current.empty()) {
        output.push_back(std::move(current));
        // A moved-from string has an unspecified value; the emptiness tests on `current` rely on
        // this clear.
        current.clear();
      }
    } else {
      // The separator is added only once more text arrives, so a run of empty lines gives one, and
      // leading or trailing runs give none: "a", "", "", "b" becomes "a", "", "b". The paragraph
      // before it was already pushed when the run began, which keeps the order right.
      if (previous_empty && !output.empty()) output.emplace_back();
      if (current.empty()) {
        current = std::move(line);
      } else if (joins(current, line)) {
        current.push_back(' ');
        current.append(line);
      } else {
        output.push_back(std::move(current));
        current = std::move(line);
      }
    }
    previous_empty = empty;
  }
  if (!current.empty()) output.push_back(std::move(current));

  std::string out;
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (i) out.push_back('\n');
    out.append(output[i]);
  }
  return out;
}

bool is_roman_numeral(std::string_view word) {
  if (word.size() < 2 || word.size() > 12) return false;
  bool lower = false, upper = false;
  std::string up;
  for (char c : word) {
    if (c >= 'a' && c <= 'z') {
      lower = true;
      up.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if (c >= 'A' && c <= 'Z') {
      upper = true;
      up.push_back(c);
    } else {
      return false;
    }
  }
  if (lower && upper) return false;
  // "xiv" arrives here as "XIV": no M, no hundreds, "X" from the tens, "IV" from the ones, nothing
  // left, so it is accepted. "IIX" loses "II", keeps "X" and is refused.
  std::string_view rest = up;
  for (int i = 0; i < 3 && rest.starts_with('M'); ++i) rest.remove_prefix(1);
  // In these tables a longer form stands before its own prefixes, because only the first match is
  // removed: with "C" ahead of "CM", the numeral "CM" would leave "M" behind and be refused.
  static constexpr std::string_view kHundreds[] = {"CM", "CD", "DCCC", "DCC", "DC", "D", "CCC", "CC", "C"};
  static constexpr std::string_view kTens[] = {"XC", "XL", "LXXX", "LXX", "LX", "L", "XXX", "XX", "X"};
  static constexpr std::string_view kOnes[] = {"IX", "IV", "VIII", "VII", "VI", "V", "III", "II", "I"};
  drop_first_prefix(rest, kHundreds);
  drop_first_prefix(rest, kTens);
  drop_first_prefix(rest, kOnes);
  return rest.empty();
}

bool is_page_marker(std::string_view t) {
  // The core: without leading and trailing white space and dashes.
  std::size_t begin = 0, end = 0;
  bool seen = false;
  for (std::size_t i = 0; i < t.size();) {
    const auto cp = text::decode_at(t, i);
    i += cp.length;
    if (is_dash_or_space(cp.value)) continue;
    if (!seen) begin = cp.offset;
    seen = true;
    // Moves only past core characters, so trailing dashes fall away while inner ones stay: "- 12
    // -" gives bytes 2 to 4, "12", but "12-14" remains one word and is no number.
    end = i;
  }
  if (!seen) return false;
  const auto words = text::split_whitespace(t.substr(begin, end - begin));
  switch (words.size()) {
    case 1:
      return is_number_or_roman(words[0]);
    case 2:
      return iequals_ascii(words[0], "page") && is_number_or_roman(words[1]);
    case 3:
      return iequals_ascii(words[1], "of") && is_ascii_number(words[0]) && is_ascii_number(words[2]);
    case 4:
      return iequals_ascii(words[0], "page") && iequals_ascii(words[2], "of") && is_ascii_number(words[1]) &&
             is_ascii_number(words[3]);
    default:
      return false;
  }
}

std::string clean_pdf_text(std::string_view input) {
  const auto lines = split_lines(input);
  // Counting needs a pass of its own, so that the first two occurrences of a header can be dropped
  // as well. The keys are views into `input`, which outlives the map.
  std::unordered_map<std::string_view, std::size_t> occurrences;
  for (std::string_view line : lines) {
    const std::string_view t = core::unicode_trim(line);
    // Lines skipped here or by the punctuation test never enter the map, so they cannot be dropped
    // as repeats: a sentence ending in "." stays however often it occurs.
    if (t.empty() || text::char_count(t) > 59) continue;
    const char last = t.back();
    if (last == ':' || last == ';' || last == '!' || last == ',' || last == '.' || last == '?') continue;
    ++occurrences[t];
  }

  std::vector<std::string_view> kept;
  std::size_t empty_run = 0;
  for (std::string_view line : lines) {
    const std::string_view t = core::unicode_trim(line);
    if (t.empty()) {
      ++empty_run;
      continue;
    }
    // Dropped lines leave `empty_run` as it is, so the empty lines around them add up: an empty
    // line, "12" and another empty line count as a run of two.
    if (text::char_count(t) < 25 && is_page_marker(t)) continue;
    if (auto it = occurrences.find(t); it != occurrences.end() && it->second >= 3) continue;
    if (!kept.empty() && empty_run > 0) {
      // Runs of one or two keep their length, longer ones shrink to one. A run before the first
      // kept line or after the last is not written.
      const std::size_t blanks = empty_run >= 3 ? 1 : empty_run;
      for (std::size_t i = 0; i < blanks; ++i) kept.push_back({});
    }
    // The line goes in untrimmed, with its indentation; the trimmed form serves only the tests
    // above.
    kept.push_back(line);
    empty_run = 0;
  }

  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out.push_back('\n');
    out.append(kept[i]);
  }
  return out;
}

std::string truncate_chars(std::string_view input, std::size_t n) { return text::first_chars(input, n); }

}  // namespace orvalo::link_text
