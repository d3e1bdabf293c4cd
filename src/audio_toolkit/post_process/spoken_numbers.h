// Spoken English numbers to digits inside running text, without a language model: a pass over the
// words (years, number runs with scales, halves and decimals) and three pattern passes that tidy
// number-plus-unit forms (5k, 2 million, 30 dollars).
//
//   convert_spoken_numbers("nineteen eighty four")        // "1984"
//   convert_spoken_numbers("five million dollars")        // "$5,000,000"
//   convert_spoken_numbers("I need one")                  // "I need one" (a lone "one" stays)
//
// The result re-joins the words with single spaces, so line breaks and runs of spaces become one
// space. Everything here is a pure function, safe from any thread; the three patterns are compiled
// once per process on first use and then shared read-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvalo::audio_toolkit::post_process {

struct OrdinalValue {
  int value;
  std::string_view suffix;  // "st", "nd", "rd" or "th"
};

// The whole conversion: the word pass, then the three pattern passes. Never fails.
std::string convert_spoken_numbers(std::string_view text);

// The value of a cardinal number word ("a" and "one" to "ninety"), compared after full Unicode
// lower-casing; nothing for any other word (hyphenated forms such as "twenty-five" included).
std::optional<double> cardinal_word_value(std::string_view word);

// The value and suffix of an ordinal word ("first" to "thousandth"), compared after lower-casing.
std::optional<OrdinalValue> ordinal_word_value(std::string_view word);

// The decimal digits of |value| with "," every three digits from the right, "-" in front when
// negative: 1234567 -> "1,234,567".
std::string format_with_commas(std::int64_t value);

// `word` without ASCII punctuation (codes 33-47, 58-64, 91-96, 123-126) at either end.
std::string_view trim_ascii_punctuation(std::string_view word);

// The run of ASCII punctuation at the end of `word`, as written ("five!?" -> "!?"); a word made only
// of punctuation gives the whole word.
std::string_view trailing_punctuation(std::string_view word);

// `word` without its trailing ASCII punctuation.
std::string_view strip_trailing_punctuation(std::string_view word);

// True for the printable ASCII characters that are neither letters, digits nor the space.
bool is_ascii_punctuation(char c);

// True for the characters that close a number run: ! , . : ; ?
bool is_clause_punctuation(char c);

// `word` lower-cased with full Unicode case mapping (an ASCII word takes a fast path with the same
// result).
std::string lower_word(std::string_view word);

}  // namespace orvalo::audio_toolkit::post_process
