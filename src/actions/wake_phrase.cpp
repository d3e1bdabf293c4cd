/*
 * Recognises a dictation that opens with the wake phrase and cuts the phrase off.
 * match_wake_phrase trims the text, reads the first word and, when that is a greeting, the second
 * as well. Whatever follows the name, less its leading separators, is returned as the question.
 * Positions are byte offsets into the trimmed view, so both words and the final cut must use that
 * same view.
 */
#include "actions/wake_phrase.h"

#include <algorithm>

#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"

namespace orvalo::actions {
namespace {

namespace text = audio_toolkit::text;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& list) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view w) { return equals_ignoring_case(word, w); });
}

bool is_name_word(std::string_view word) {
  return equals_ignoring_case(word, kProductNameWord) || is_one_of(word, kNameMishearings);
}

// Half-open byte range: `end` is one past the last letter, so it also serves as the place to
// search for the next word.
struct Word {
  std::size_t begin = 0, end = 0;
};

// The next run of ASCII letters at or after `from`.
std::optional<Word> next_word(std::string_view s, std::size_t from) {
  while (from < s.size() && !is_ascii_letter(s[from])) ++from;
  if (from >= s.size()) return std::nullopt;
  std::size_t end = from;
  while (end < s.size() && is_ascii_letter(s[end])) ++end;
  return Word{from, end};
}

bool is_dropped_mark(char32_t c) {
  return text::is_whitespace(c) || c == U'!' || c == U',' || c == U'-' || c == U'.' || c == U':' || c == U';' ||
         c == U'?';
}

}  // namespace

std::shared_ptr<ShortcutAction> quick_ask_action() { return find_action(kQuickAskBinding); }

// "Hey, Orvalo: what time?" gives the words 0 to 3 and 5 to 11; the colon and space at 11 and 12
// are dropped and "what time?" is returned.
std::optional<std::string> match_wake_phrase(std::string_view input) {
  const std::string_view s = core::unicode_trim(input);
  const auto first = next_word(s, 0);
  if (!first) return std::nullopt;
  const std::string_view first_text = s.substr(first->begin, first->end - first->begin);

  std::size_t start = 0;
  if (is_name_word(first_text)) {
    start = first->end;
  } else if (is_one_of(first_text, kGreetingWords)) {
    const auto second = next_word(s, first->end);
    if (!second || !is_name_word(s.substr(second->begin, second->end - second->begin))) return std::nullopt;
    start = second->end;
  } else {
    return std::nullopt;
  }

  while (start < s.size()) {
    // Decoding a whole character at a time keeps the question from starting in the middle of a
    // UTF-8 sequence.
    const auto p = text::decode_at(s, start);
    if (!is_dropped_mark(p.value)) break;
    start += p.length;
  }
  return std::string(s.substr(start));
}

}  // namespace orvalo::actions
