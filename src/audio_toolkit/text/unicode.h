// Unicode helpers of the transcript filters, over UTF-8 text: code points with their byte
// positions, character classes and full case mapping (ICU, root locale). A byte sequence that is
// not valid UTF-8 decodes as U+FFFD covering its bytes, so positions always tile the text.
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::audio_toolkit::text {

struct CodePoint {
  char32_t value;
  std::size_t offset;  // byte position in the text
  std::size_t length;  // bytes
};

std::vector<CodePoint> decode(std::string_view text);
// The code point that starts at byte `offset` (< text.size()) of `text`, without decoding the rest.
CodePoint decode_at(std::string_view text, std::size_t offset);
void append_utf8(std::string& out, char32_t value);

// Alphabetic or numeric (decimal digits, letter numbers and other numbers).
bool is_alphanumeric(char32_t c);
bool is_alphabetic(char32_t c);
// The White_Space property.
bool is_whitespace(char32_t c);
bool is_uppercase(char32_t c);
// The value 0-9 of a decimal digit of any script (General Category Nd), -1 for anything else.
int decimal_digit_value(char32_t c);
bool is_lowercase(char32_t c);

// Full Unicode lower-casing and upper-casing (one character may become several).
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// The words of `text` separated by White_Space characters (no empty words).
std::vector<std::string_view> split_whitespace(std::string_view text);
// The next of those words at or after byte `position`, which moves past it; empty at the end.
std::string_view next_word(std::string_view text, std::size_t& position);

// Number of code points.
std::size_t char_count(std::string_view text);
// The first `limit` code points of `text` (all of it when it has no more).
std::string first_chars(std::string_view text, std::size_t limit);
// "<{n} chars>": the only form in which user text reaches log lines above trace level.
std::string text_len_for_log(std::string_view text);

}  // namespace orvalo::audio_toolkit::text
