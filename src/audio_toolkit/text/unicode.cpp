/*
 * Classifies, decodes and case-maps UTF-8 text. decode_at is the single decoding step: decode,
 * next_word and first_chars advance by the byte length it returns, so they agree on where
 * characters begin, even in malformed text. ASCII is answered by plain comparisons throughout, and
 * only other characters reach ICU's property tables or case mapper. The one state kept between
 * calls is a case map per thread.
 */
#include "audio_toolkit/text/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <memory>

namespace orvalo::audio_toolkit::text {

namespace {

struct CaseMapDeleter {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// Opened on a thread's first non-ASCII case mapping and closed when that thread ends, so no two
// threads share a map and no lock is needed.
const UCaseMap* root_case_map() {
  thread_local std::unique_ptr<UCaseMap, CaseMapDeleter> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapDeleter>(ucasemap_open("", 0, &status));
  }();
  return map.get();
}

using CaseFunction = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(std::string_view text, CaseFunction function) {
  if (text.empty()) return {};
  // Eight spare bytes let most growth fit at once. On overflow ICU still reports the full length
  // needed, so the second attempt has exactly enough: a 10-byte text starts with 18 bytes, and a
  // 20-byte result makes the buffer 20.
  std::string out(text.size() + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = function(root_case_map(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                              static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    // A failed mapping hands back the text unchanged, so callers get no error to handle.
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::string(text);
}

}  // namespace

CodePoint decode_at(std::string_view text, std::size_t offset) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  auto lead = bytes[offset];
  if (lead < 0x80) return {lead, offset, 1};
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = static_cast<int32_t>(offset);
  UChar32 c = 0;
  U8_NEXT(bytes, i, length, c);
  // U8_NEXT yields a negative value for an ill-formed sequence but has already moved i past at
  // least one byte, so loops that add the length always advance.
  if (c < 0) c = 0xFFFD;
  return {static_cast<char32_t>(c), offset, static_cast<std::size_t>(i) - offset};
}

std::vector<CodePoint> decode(std::string_view text) {
  std::vector<CodePoint> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    out.push_back(decode_at(text, i));
    i += out.back().length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t value) {
  uint8_t buffer[4];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(buffer, length, 4, static_cast<UChar32>(value), error);
  // Surrogates and values above 0x10FFFF have no UTF-8 form; 0xD800, for example, is appended as
  // the three bytes of U+FFFD.
  if (error) {
    out.append("\xEF\xBF\xBD");
    return;
  }
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

// In ASCII the letters are the only alphabetic, upper-case and lower-case characters.
bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_isUAlphabetic(static_cast<UChar32>(c));
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (u_isUAlphabetic(static_cast<UChar32>(c))) return true;
  // Catches numbers that are not alphabetic, such as U+00BD (one half), whose type is "other
  // number".
  int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_whitespace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

int decimal_digit_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  // The type check comes first so that only true decimal digits count: U+0663 (Arabic-Indic three)
  // gives 3, while U+00B2 (superscript two) gives -1.
  if (u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER) return -1;
  return u_charDigitValue(static_cast<UChar32>(c));
}

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_isUUppercase(static_cast<UChar32>(c));
}
bool is_lowercase(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return u_isULowercase(static_cast<UChar32>(c));
}

namespace {
// ASCII text maps byte for byte under the root locale's full case mapping, without ICU.
bool all_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}
}  // namespace

std::string to_lower(std::string_view text) {
  if (!all_ascii(text)) return map_case(text, &ucasemap_utf8ToLower);
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
std::string to_upper(std::string_view text) {
  // One non-ASCII character sends the whole text to ICU, since full mapping can change the number
  // of characters: U+00DF becomes "SS".
  if (!all_ascii(text)) return map_case(text, &ucasemap_utf8ToUpper);
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Leading white space is skipped, and position stops on the separator that ended the word. With
// "ab  c" from 0, the first call returns "ab" and leaves 2; the second skips both spaces, returns
// "c" and leaves 5.
std::string_view next_word(std::string_view text, std::size_t& position) {
  std::size_t start = std::string_view::npos;
  while (position < text.size()) {
    // ASCII (most text) is judged here, as is_whitespace judges it, without decoding.
    if (const auto byte = static_cast<unsigned char>(text[position]); byte < 0x80) {
      if (byte == ' ' || (byte >= 0x09 && byte <= 0x0D)) {
        if (start != std::string_view::npos) break;
      } else if (start == std::string_view::npos) {
        start = position;
      }
      ++position;
      continue;
    }
    const CodePoint p = decode_at(text, position);
    if (is_whitespace(p.value)) {
      if (start != std::string_view::npos) break;
    } else if (start == std::string_view::npos) {
      start = position;
    }
    position += p.length;
  }
  return start == std::string_view::npos ? std::string_view() : text.substr(start, position - start);
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t position = 0;
  // The words are views into text, so they are valid only as long as its bytes are.
  for (auto word = next_word(text, position); !word.empty(); word = next_word(text, position)) words.push_back(word);
  return words;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  // Counts the bytes that are not continuation bytes (10xxxxxx): C3 A9 is one character. Nothing
  // is decoded, so this matches decode's count for valid UTF-8.
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string text_len_for_log(std::string_view text) { return "<" + std::to_string(char_count(text)) + " chars>"; }

std::string first_chars(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    // The test runs before the character at i is taken: for "abc" and limit 2 it stops at i = 2
    // and returns "ab". Limit 0 gives an empty string.
    if (count++ == limit) return std::string(text.substr(0, i));
    i += decode_at(text, i).length;
  }
  return std::string(text);
}

}  // namespace orvalo::audio_toolkit::text
