/*
 * Cuts a text to at most 500 bytes from either end without splitting a UTF-8 character, and judges
 * whether a text reads like a sentence.
 */
#include "audio_toolkit/text/text_context.h"

#include <cctype>

namespace orvalo::audio_toolkit::text {
namespace {

constexpr std::size_t kLimit = 500;

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string text_tail_500(std::string_view text) {
  if (text.size() <= kLimit) return std::string(text);
  // Moves forward past a cut character: "é" plus 499 ASCII bytes returns just the 499.
  std::size_t start = text.size() - kLimit;
  while (start < text.size() && continuation(text[start])) ++start;
  return std::string(text.substr(start));
}

std::string text_head_500(std::string_view text) {
  if (text.size() <= kLimit) return std::string(text);
  // text[end] is the first byte left out; if it continues a character, that whole character is
  // dropped.
  std::size_t end = kLimit;
  while (end > 0 && continuation(text[end])) --end;
  return std::string(text.substr(0, end));
}

// A mark counts only before a space, so "3.14" does not; without one, five words are needed.
bool is_sentence_like(std::string_view text) {
  if (text.empty()) return false;
  for (std::string_view mark : {". ", ", ", "! ", "? ", ": ", "; "}) {
    if (text.find(mark) != std::string_view::npos) return true;
  }
  int words = 0;
  bool in_word = false;
  for (char c : text) {
    if (is_space(c)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++words;
    }
  }
  return words > 4;
}

}  // namespace orvalo::audio_toolkit::text
