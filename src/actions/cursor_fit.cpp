#include "actions/cursor_fit.h"

#include <array>
#include <string_view>

#include "audio_toolkit/text/text_context.h"
#include "audio_toolkit/text/unicode.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "prompts/polish_checks.h"

namespace orvalo::actions {
namespace {

namespace text = audio_toolkit::text;

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
// A letter or a digit of rules 3 and 4.
bool is_word_char(char32_t c) { return text::is_alphanumeric(c) || is_ascii_digit(c); }
bool is_word_run_char(char32_t c) { return is_word_char(c) || c == U'\''; }
bool is_opening_bracket(char32_t c) { return c == U'(' || c == U'[' || c == U'{'; }

// The code point that ends `s` (not empty).
text::CodePoint last_code_point(std::string_view s) {
  std::size_t start = s.size() - 1;
  // Back over at most three continuation bytes to the lead byte; a stray continuation byte
  // decodes as U+FFFD on its own.
  for (int i = 0; i < 3 && start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80; ++i) --start;
  text::CodePoint cp = text::decode_at(s, start);
  if (cp.offset + cp.length != s.size()) return text::decode_at(s, s.size() - 1);
  return cp;
}

// The first word's core: the word with every leading and trailing character that is neither a
// letter nor an apostrophe removed.
std::string_view word_core(std::string_view word) {
  auto keeps = [](char32_t c) { return text::is_alphabetic(c) || c == U'\''; };
  auto cps = text::decode(word);
  std::size_t first = 0, last = cps.size();
  while (first < last && !keeps(cps[first].value)) ++first;
  while (last > first && !keeps(cps[last - 1].value)) --last;
  if (first == last) return {};
  return word.substr(cps[first].offset, cps[last - 1].offset + cps[last - 1].length - cps[first].offset);
}

// The first alphabetic character of `s` in lower case when it is upper case (ASCII by adding 32,
// others by the full mapping, which may give several characters).
void lower_first_letter(std::string& s) {
  for (const auto& cp : text::decode(s)) {
    if (!text::is_alphabetic(cp.value)) continue;
    if (!text::is_uppercase(cp.value)) return;
    if (cp.value < 0x80) {
      s[cp.offset] = static_cast<char>(s[cp.offset] + 32);
    } else {
      s.replace(cp.offset, cp.length, text::to_lower(std::string_view(s).substr(cp.offset, cp.length)));
    }
    return;
  }
}

void trim_trailing_whitespace(std::string& s) { s.resize(core::unicode_trim_end(s).size()); }

std::string_view trim_leading_spaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}
std::string_view trim_trailing_spaces(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The first character of `s` that is not white space.
std::optional<char32_t> first_non_space(std::string_view s) {
  for (const auto& cp : text::decode(s))
    if (!text::is_whitespace(cp.value)) return cp.value;
  return std::nullopt;
}

bool is_sentence_end(char32_t c) { return c == U'.' || c == U'!' || c == U'?'; }

// At least three words, its first letter upper case and its last non-space character '.', '!' or '?'.
bool is_complete_sentence(std::string_view s) {
  if (text::split_whitespace(s).size() < 3) return false;
  bool first_upper = false;
  for (const auto& cp : text::decode(s)) {
    if (!text::is_alphabetic(cp.value)) continue;
    first_upper = text::is_uppercase(cp.value);
    break;
  }
  if (!first_upper) return false;
  std::string_view trimmed = core::unicode_trim_end(s);
  return !trimmed.empty() && is_sentence_end(last_code_point(trimmed).value);
}

// Rule 2: an open clause before the caret continues in lower case; with a lower-case word after
// the caret, the text's own sentence end goes too.
void continue_open_clause(std::string& s, std::string_view before, std::string_view after) {
  if (before.empty() || !prompts::ends_with_open_clause(before)) return;
  static constexpr std::array<std::string_view, 5> kKeptCapital = {"I", "I'm", "I'd", "I'll", "I've"};
  auto words = text::split_whitespace(s);
  std::string_view core = words.empty() ? std::string_view() : word_core(words.front());
  bool keep = false;
  for (auto k : kKeptCapital) keep = keep || core == k;
  if (!keep) lower_first_letter(s);

  if (after.empty()) return;
  auto next = first_non_space(after);
  if (!next) return;
  const bool lower_next = (*next >= U'a' && *next <= U'z') || text::is_lowercase(*next);
  if (!lower_next) return;
  trim_trailing_whitespace(s);
  if (s.empty()) return;
  const auto end = last_code_point(s);
  if (!is_sentence_end(end.value)) return;
  if (end.offset > 0 && is_ascii_digit(last_code_point(std::string_view(s).substr(0, end.offset)).value)) return;
  s.erase(end.offset);
}

// Rule 3: the text repeats the word the caret stands after; true when it was removed.
bool drop_repeated_word(std::string& s, std::string_view before) {
  auto before_cps = text::decode(before);
  std::size_t run = before_cps.size();
  while (run > 0 && is_word_run_char(before_cps[run - 1].value)) --run;
  if (run == before_cps.size()) return false;
  std::string_view last_word = before.substr(before_cps[run].offset);

  auto cps = text::decode(s);
  std::size_t i = 0;
  while (i < cps.size() && !is_word_char(cps[i].value)) ++i;
  if (i == cps.size()) return false;
  std::size_t j = i;
  while (j < cps.size() && is_word_run_char(cps[j].value)) ++j;
  const std::size_t word_begin = cps[i].offset;
  const std::size_t word_end = j < cps.size() ? cps[j].offset : s.size();
  if (!core::eq_ignore_ascii_case(last_word, std::string_view(s).substr(word_begin, word_end - word_begin))) return false;
  while (j < cps.size() && text::is_whitespace(cps[j].value)) ++j;
  s.erase(0, j < cps.size() ? cps[j].offset : s.size());
  return true;
}

// Rule 4: one space in front unless the caret or the text makes it wrong.
void fit_leading_space(std::string& s, std::string_view before, bool word_removed) {
  const std::string_view t = trim_leading_spaces(s);
  if (t.empty()) {
    s.clear();
    return;
  }
  const char32_t last = last_code_point(before).value;
  const bool sentence_like = text::is_sentence_like(before);
  bool no_space;
  if (word_removed || !is_word_char(last)) {
    no_space = !sentence_like && (before.ends_with("\u2026") || before.ends_with("..."));
  } else {
    no_space = !sentence_like || is_complete_sentence(t);
  }
  const char32_t first = text::decode_at(t, 0).value;
  std::string fitted;
  if (text::is_whitespace(last) || is_opening_bracket(last) || no_space || prompts::is_closing_punctuation(first)) {
    fitted = std::string(t);
  } else {
    fitted = " " + std::string(t);
  }
  s = std::move(fitted);
}

// Rule 5: one space behind unless the text after the caret starts with a space or a closing mark.
void fit_trailing_space(std::string& s, std::string_view after) {
  const std::string_view r = trim_trailing_spaces(s);
  const char32_t first = text::decode_at(after, 0).value;
  if (text::is_whitespace(first) || prompts::is_closing_punctuation(first)) {
    s = std::string(r);
    return;
  }
  if (s.empty()) return;
  if (!r.empty() && is_opening_bracket(static_cast<unsigned char>(r.back()))) return;
  s = std::string(r) + " ";
}

}  // namespace

std::string fit_to_cursor_context(std::string s, const std::optional<text_field_context::TextFieldContext>& field) {
  if (s.starts_with(", ")) s.erase(0, 2);
  if (!field) return s;
  const std::string_view before = field->before_cursor;
  const std::string_view after = field->after_cursor;

  continue_open_clause(s, before, after);
  bool word_removed = false;
  if (!before.empty() && is_word_char(last_code_point(before).value)) word_removed = drop_repeated_word(s, before);
  if (!before.empty()) fit_leading_space(s, before, word_removed);
  if (!after.empty()) fit_trailing_space(s, after);
  return s;
}

}  // namespace orvalo::actions
