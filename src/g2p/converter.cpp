/*
 * Cuts a text into words, digit runs and single marks, and gives each the phonemes that can be
 * found for it. convert decodes the input once, refuses it whole when a sequence is invalid, then
 * walks the code points with a start i and an end j. Letters go to word_phonemes, which asks the
 * lexicon and then the fallback; digits go to digits_phonemes, which spells the number out and
 * sends each spoken word back through word_phonemes. Token texts are cut from the input's own
 * bytes, so case and curly apostrophes stay as written.
 */
#include "g2p/converter.h"

#include <fmt/format.h>

#include <charconv>

#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"
#include "spoken_numbers/spoken_numbers.h"

namespace orvalo::g2p {
namespace {

namespace text = audio_toolkit::text;

constexpr std::u32string_view kSpokenMarks = U";:,.!?—…\"()“”«»";

bool is_apostrophe(char32_t c) { return c == U'\'' || c == U'\u2019'; }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// U+FFFD marks a sequence that could not be decoded, but a text may also hold that character
// itself. Its own three bytes, EF BF BD, tell the two apart, so a genuine one is not reported as
// an error.
bool invalid_at(std::string_view s, const text::CodePoint& p) {
  return p.value == 0xFFFD && s.substr(p.offset, p.length) != "\xEF\xBF\xBD";
}

// `word` with the right single quote written as the apostrophe the lexicon uses.
std::string straight_apostrophes(std::string_view word) {
  std::string out;
  for (const auto& p : text::decode(word)) {
    if (p.value == U'\u2019') out += '\'';
    else out += word.substr(p.offset, p.length);
  }
  return out;
}

bool blank(std::string_view s) { return core::unicode_trim(s).empty(); }

}  // namespace

std::string ConvertError::debug() const { return fmt::format("InvalidUtf8 {{ offset: {} }}", offset); }

Converter::Converter(std::shared_ptr<const Lexicon> lexicon, Fallback fallback)
    : lexicon_(std::move(lexicon)), fallback_(std::move(fallback)) {}

std::optional<std::string> Converter::word_phonemes(std::string_view word) const {
  const std::string straight = straight_apostrophes(word);
  const std::string lower = text::to_lower(straight);
  if (lexicon_) {
    // Keys go from the most exact to the least and the first hit wins: "Don’t" is tried as
    // "Don't", then "don't", then, below, "dont".
    for (const std::string& key : {straight, lower}) {
      if (const auto found = lexicon_->find(key)) return std::string(*found);
    }
    if (lower.find('\'') != std::string::npos) {
      std::string bare;
      for (char c : lower)
        if (c != '\'') bare += c;
      if (const auto found = lexicon_->find(bare)) return std::string(*found);
    }
  }
  if (!fallback_) return std::nullopt;
  // The fallback gets the word as the caller passed it, not the straightened or lower-case key.
  std::string guessed = fallback_(word);
  if (blank(guessed)) return std::nullopt;
  return guessed;
}

std::optional<std::string> Converter::digits_phonemes(std::string_view digits) const {
  std::string plain;
  for (char c : digits)
    if (c != ',') plain += c;
  std::int64_t value = 0;
  std::optional<std::string> words;
  // A value past 9223372036854775807 fails here and leaves `words` empty, so the digits are read
  // one by one. The commas must be gone already, or parsing would stop at the first one.
  auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (ec == std::errc() && end == plain.data() + plain.size()) words = spoken_numbers::cardinal_words(value);
  if (!words) words = spoken_numbers::digit_words(plain);
  std::string phonemes;
  std::size_t start = 0;
  const std::string& w = *words;
  while (start <= w.size()) {
    auto stop = w.find_first_of(" -", start);
    if (stop == std::string::npos) stop = w.size();
    if (stop > start) {
      // A spoken word without phonemes is left out and the rest still count; the result is none
      // only when no word has any.
      if (auto ph = word_phonemes(std::string_view(w).substr(start, stop - start))) {
        if (!phonemes.empty()) phonemes += ' ';
        phonemes += *ph;
      }
    }
    start = stop + 1;
  }
  if (phonemes.empty()) return std::nullopt;
  return phonemes;
}

std::expected<std::vector<Token>, ConvertError> Converter::convert(std::string_view input) const {
  const auto points = text::decode(input);
  for (const auto& p : points)
    if (invalid_at(input, p)) return std::unexpected(ConvertError{p.offset});

  std::vector<Token> tokens;
  auto span_text = [&](std::size_t first, std::size_t last) {  // code points [first, last)
    const auto from = points[first].offset;
    const auto to = points[last - 1].offset + points[last - 1].length;
    return input.substr(from, to - from);
  };
  std::size_t i = 0;
  while (i < points.size()) {
    const char32_t c = points[i].value;
    if (text::is_whitespace(c)) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    if (text::is_alphabetic(c)) {
      while (j < points.size()) {
        // An apostrophe belongs to the word only between two letters, so "don't" is one token
        // while "dogs'" gives "dogs" and a separate mark.
        if (text::is_alphabetic(points[j].value)) ++j;
        else if (is_apostrophe(points[j].value) && j + 1 < points.size() && text::is_alphabetic(points[j + 1].value)) j += 2;
        else break;
      }
      const auto word = span_text(i, j);
      tokens.push_back(Token{std::string(word), word_phonemes(word)});
    } else if (is_ascii_digit(c)) {
      for (;;) {
        while (j < points.size() && is_ascii_digit(points[j].value)) ++j;
        // A comma followed by exactly three digits continues the number ("1,000").
        const bool group = j + 3 < points.size() && points[j].value == U',' && is_ascii_digit(points[j + 1].value) &&
                           is_ascii_digit(points[j + 2].value) && is_ascii_digit(points[j + 3].value) &&
                           (j + 4 >= points.size() || !is_ascii_digit(points[j + 4].value));
        if (!group) break;
        // Steps over the comma and its three digits: in "1,000" j goes from 1 to 5. "1,0000" fails
        // the test above and becomes "1", "," and "0000".
        j += 4;
      }
      const auto digits = span_text(i, j);
      tokens.push_back(Token{std::string(digits), digits_phonemes(digits)});
    } else {
      const auto mark = span_text(i, j);
      std::optional<std::string> phonemes;
      if (kSpokenMarks.find(c) != std::u32string_view::npos) phonemes = std::string(mark);
      tokens.push_back(Token{std::string(mark), phonemes});
    }
    i = j;
  }
  return tokens;
}

}  // namespace orvalo::g2p
