/*
 * Cleans a language model's answer and judges whether it may stand in for the spoken text.
 * Cleaning peels off the wrappers from the outside in: fence, preamble line, then quotes. The
 * judgement reduces both texts to significant words, compares their overlap and length, and then
 * checks that a spoken self-correction was carried out and not copied. Two separate tests look at
 * single characters and at the end of a text.
 */
#include "prompts/polish_checks.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"

namespace orvalo::prompts {

namespace text = audio_toolkit::text;

namespace {

constexpr std::array<std::string_view, 6> kPreamblePrefixes = {
    "here is the cleaned", "here's the cleaned", "here is the corrected", "here's the corrected", "sure,",
    "cleaned text:"};

// The spaces make these whole-word searches: " no " is not found in "know", nor in "no," with its
// comma.
constexpr std::array<std::string_view, 5> kSelfCorrectionCues = {" no wait ", " scratch that ", " i mean ", " sorry ",
                                                                 " no "};
// " sorry " and " no " are absent because a good answer may still contain them; they only trigger
// the check.
constexpr std::array<std::string_view, 3> kForbiddenCues = {" no wait ", " scratch that ", " i mean "};
constexpr std::string_view kAlternative = " or ";
constexpr std::string_view kFence = "```";

template <std::size_t N>
bool contains_any(std::string_view haystack, const std::array<std::string_view, N>& needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [haystack](std::string_view n) { return haystack.find(n) != std::string_view::npos; });
}

// " " + lower-cased text + " ", so every cue can be searched with its spaces.
std::string padded_lower(std::string_view s) { return " " + text::to_lower(s) + " "; }

}  // namespace

std::string strip_llm_preamble(std::string_view answer) {
  std::string_view s = core::unicode_trim(answer);
  // The whole first line goes, including a language tag after the fence, so a fenced "text" block
  // holding Hello gives "Hello". A fence without a line break is left as it is.
  if (s.size() > 2 && s.starts_with(kFence)) {
    std::size_t line_end = s.find('\n');
    if (line_end != std::string_view::npos) {
      s.remove_prefix(line_end + 1);
      std::size_t closing = s.find(kFence);
      if (closing != std::string_view::npos) s = s.substr(0, closing);
    }
  }
  s = core::unicode_trim(s);
  if (std::size_t line_end = s.find('\n'); line_end != std::string_view::npos) {
    std::string first = text::to_lower(core::unicode_trim(s.substr(0, line_end)));
    bool preamble = std::any_of(kPreamblePrefixes.begin(), kPreamblePrefixes.end(),
                                [&first](std::string_view prefix) { return first.starts_with(prefix); });
    if (preamble) s = core::unicode_trim(s.substr(line_end + 1));
  }
  // A quote mark inside means the outer two may not be a pair, as in "yes" or "no", so the text is
  // kept whole. The size test stops a lone quote mark from counting as both ends.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"' &&
      s.substr(1, s.size() - 2).find('"') == std::string_view::npos) {
    return std::string(core::unicode_trim(s.substr(1, s.size() - 2)));
  }
  return std::string(core::unicode_trim(s));
}

std::vector<std::string> polish_words(std::string_view s) {
  std::vector<std::string> words;
  for (std::string_view piece : text::split_whitespace(s)) {
    auto points = text::decode(piece);
    std::size_t begin = 0;
    std::size_t end = points.size();
    while (begin < end && !text::is_alphanumeric(points[begin].value)) ++begin;
    while (end > begin && !text::is_alphanumeric(points[end - 1].value)) --end;
    if (begin == end) continue;
    std::size_t from = points[begin].offset;
    std::size_t to = points[end - 1].offset + points[end - 1].length;
    std::string word = text::to_lower(piece.substr(from, to - from));
    // Counts characters, not bytes, so "été" has 3 and is kept, while "ok" is dropped.
    if (text::char_count(word) >= 3) words.push_back(std::move(word));
  }
  return words;
}

bool polish_result_acceptable(std::string_view raw, std::string_view polished) {
  if (core::unicode_trim(polished).empty()) return false;
  const std::vector<std::string> raw_words = polish_words(raw);
  const std::unordered_set<std::string> spoken(raw_words.begin(), raw_words.end());
  const std::vector<std::string> answer = polish_words(polished);
  // `a` counts distinct spoken words, but `b` counts the answer's words with repeats, so an answer
  // that repeats itself grows in length.
  const std::size_t a = spoken.size();
  const std::size_t b = answer.size();
  if (b == 0 && a > 0) return false;
  // With no significant word on either side there is nothing to compare: the overlap passes.
  if (b > 0) {
    std::size_t shared = static_cast<std::size_t>(
        std::count_if(answer.begin(), answer.end(), [&spoken](const std::string& w) { return spoken.contains(w); }));
    float overlap = static_cast<float>(shared) / static_cast<float>(b);
    // With 5 answer words, 2 spoken ones give 0.4 and pass, while 1 gives 0.2 and fails.
    if (overlap < 0.4f) return false;
  }
  float ratio = static_cast<float>(b) / static_cast<float>(std::max<std::size_t>(a, 1));
  // Three times the spoken words is too long: 10 against 30 fails. Less than half is too short
  // only above 20 spoken words, so 30 against 14 fails but 20 against 5 passes.
  if (!(ratio < 3.0f && (ratio >= 0.5f || a <= 20))) return false;

  const std::string raw_padded = padded_lower(raw);
  if (!contains_any(raw_padded, kSelfCorrectionCues)) return true;
  const std::string answer_padded = padded_lower(polished);
  // An "or" that was not spoken suggests both versions were kept: "at five no at six" must not
  // become "at five or six".
  bool new_alternative = answer_padded.find(kAlternative) != std::string::npos &&
                         raw_padded.find(kAlternative) == std::string::npos;
  return !new_alternative && !contains_any(answer_padded, kForbiddenCues);
}

bool is_closing_punctuation(char32_t c) {
  switch (c) {
    case '!': case '\'': case ')': case ',': case '.': case ':': case ';': case '?': case ']': case '}':
      return true;
    default:
      return false;
  }
}

bool ends_with_open_clause(std::string_view s) {
  // Tested before trimming, which would remove the blank line: "Hello," with one line break after
  // it is still open, with two it is not.
  if (s.empty() || s.ends_with("\n\n") || s.ends_with("\r\n\r\n")) return false;
  std::string_view rest = core::unicode_trim_end(s);
  if (rest.empty()) return false;
  // Looking at one byte is enough, since in UTF-8 these ASCII marks never occur inside a longer
  // character.
  char last = rest.back();
  return last == ',' || last == ':' || last == ';';
}

}  // namespace orvalo::prompts
