#include "audio_toolkit/text/output_filter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "audio_toolkit/text/regex.h"
#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"
#include "logging/log.h"

namespace orvalo::audio_toolkit::text {

namespace {

// Whole outputs that speech models invent over silence. Compared ignoring ASCII case.
constexpr std::array<std::string_view, 17> kHallucinations = {
    "thank you for watching", "thank you for watching.", "thanks for watching", "thanks for watching.",
    "thank you for listening", "thank you for listening.", "the end", "the end.", "...", ".", "!", "?",
    "시청해 주셔서 감사합니다.", "감사합니다.", "구독과 좋아요 부탁드립니다.", "ご視聴ありがとうございました。",
    "ขอบคุณที่รับชมครับ",
};

constexpr std::u32string_view kBackchannel = U"うえふへん呃呣哦哼唔啊嗯噢欸诶";
constexpr std::u32string_view kNeutral = U" !,.?…、。！，？";

const std::unordered_set<std::string_view>& function_words() {
  static const std::unordered_set<std::string_view> words = {
      "the", "and", "is", "are", "were", "been", "being", "you", "your", "yours", "we", "our", "they", "them",
      "their", "there", "this", "that", "these", "those", "which", "what", "when", "where", "who", "with", "from",
      "about", "into", "after", "before", "because", "but", "not", "have", "had", "would", "should", "could", "can",
      "just", "like", "know", "think", "need", "want", "make", "get", "got", "going", "doing", "does", "did",
      "don't", "didn't", "isn't", "it's", "i'm", "i've", "we're", "they're", "you're", "let's", "something",
      "anything", "really", "very", "here", "then", "than", "only", "it", "of", "to", "my", "on", "at", "if", "or",
      "how", "now", "well", "right", "that's", "there's", "what's", "i'll", "can't", "won't", "doesn't"};
  return words;
}

struct Filler {
  std::string_view word;
  // Languages in which the word is a real word; empty for fillers that are always removed.
  std::vector<std::string_view> real_in;
};

const std::array<Filler, 15>& fillers() {
  static const std::array<Filler, 15> list = {{
      {"uh", {}}, {"um", {"de", "pt"}}, {"uhm", {}}, {"umm", {}}, {"uhh", {}}, {"uhhh", {}}, {"ah", {}},
      {"eh", {}}, {"hmm", {}}, {"hm", {}}, {"mmm", {}}, {"mm", {}}, {"mh", {}}, {"ha", {"es", "it", "sv", "no", "nn"}},
      {"ehh", {}},
  }};
  return list;
}

// One pattern for a set of fillers, compiled once per set: (?i)\b(?:uh|um|…)\b[,.]? . One search
// for all of them removes what one search per filler in turn would: a match begins after a
// non-word character (or at the start) and ends before one or after the comma or full stop it
// took, so a removal puts a word boundary exactly where there was one and neither makes nor
// breaks a match of another filler; and no two fillers match at one place, each being a word.
const Regex* filler_pattern(FillerSet set) {
  if (set == 0) return nullptr;
  static std::mutex mutex;
  static std::unordered_map<FillerSet, std::unique_ptr<const Regex>> compiled;
  std::lock_guard lock(mutex);
  auto& slot = compiled[set];
  if (!slot) {
    std::string pattern = "(?i)\\b(?:";
    bool first = true;
    for (std::size_t k = 0; k < fillers().size(); ++k) {
      if (!(set & (FillerSet{1} << k))) continue;
      if (!first) pattern.push_back('|');
      pattern += escape(fillers()[k].word);
      first = false;
    }
    pattern += ")\\b[,.]?";
    slot = std::make_unique<const Regex>(Regex::constant(pattern));
  }
  return slot.get();
}

struct Patterns {
  Regex sentence_space = Regex::constant("([.!?])([A-Z])");
  Regex amount_space = Regex::constant("([a-z])([$€£])(\\d)");
  Regex spaces = Regex::constant("[^\\S\\n]{2,}");
  Regex chatgpt = Regex::constant("(?i)\\bchat[ -]+g[ .-]*p[ .-]*t\\b");
  Regex openai = Regex::constant("(?i)\\bopen[ -]+a[ .-]*i\\b");
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

struct Outro {
  std::vector<std::string_view> words;
  bool may_be_whole_text;
};

// Trailing sign-offs of videos that models append to speech. Credit lines that would need a
// subtitler's name or a community's web address are not listed.
const std::vector<Outro>& outros() {
  static const std::vector<Outro> list = {
      {{"абонирайте", "се"}, false},
      {{"абонирайте", "се", "за", "канала"}, false},
      {{"абонирайте", "се", "за", "канала", "ни"}, false},
      {{"благодаря", "за", "гледането"}, false},
      {{"благодаря", "ви", "за", "гледането"}, false},
      {{"подписывайтесь", "на", "канал"}, false},
      {{"подписывайтесь", "на", "наш", "канал"}, false},
      {{"подпишитесь", "на", "канал"}, false},
      {{"продолжение", "следует"}, false},
      {{"спасибо", "за", "просмотр"}, false},
      {{"sous", "titrage", "st", "501"}, true},
      {{"sous", "titrage", "société", "radio", "canada"}, true},
      {{"merci", "d", "avoir", "regardé"}, false},
      {{"merci", "d", "avoir", "regardé", "cette", "vidéo"}, false},
      {{"thanks", "for", "watching"}, true},
      {{"thank", "you", "for", "watching"}, true},
      {{"subscribe", "to", "the", "channel"}, false},
      {{"subscribe", "to", "my", "channel"}, false},
      {{"please", "subscribe", "to", "the", "channel"}, false},
      {{"like", "and", "subscribe"}, false},
  };
  return list;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_backchannel_only(std::string_view t) {
  if (t.empty()) return false;
  bool any_backchannel = false;
  for (std::size_t i = 0; i < t.size();) {
    const CodePoint p = decode_at(t, i);
    i += p.length;
    if (kBackchannel.find(p.value) != std::u32string_view::npos) {
      any_backchannel = true;
    } else if (kNeutral.find(p.value) == std::u32string_view::npos) {
      return false;
    }
  }
  return any_backchannel;
}

bool remove_filler(const Filler& filler, EnglishLikeness likeness, std::string_view language) {
  if (filler.real_in.empty() || likeness == EnglishLikeness::English) return true;
  bool unknown_language = language.empty() || language == "auto";
  bool real_word_here = std::find(filler.real_in.begin(), filler.real_in.end(), language) != filler.real_in.end();
  if (real_word_here) return false;
  if (likeness == EnglishLikeness::TooShort) return true;
  return !unknown_language;  // not English: kept unless a language that does not know the word was set
}

bool letters_only(std::string_view word, std::size_t& chars) {
  chars = 0;
  bool letters = true;
  for (std::size_t i = 0; i < word.size();) {
    const CodePoint p = decode_at(word, i);
    letters = letters && is_alphabetic(p.value);
    ++chars;
    i += p.length;
  }
  return letters;
}

// Collapses runs of three or more copies of a short word ("I I I") to one.
std::string collapse_stutters(std::string_view line) {
  std::size_t position = 0;
  std::string_view word = next_word(line, position);
  if (word.empty()) return std::string(line);
  std::string out = take_text_buffer(line.size());
  out.reserve(line.size());
  bool first = true;
  auto emit = [&](std::string_view w) {
    if (!first) out.push_back(' ');
    out.append(w);
    first = false;
  };
  while (!word.empty()) {
    std::size_t chars = 0;
    std::size_t after = position;  // the position after `word`
    std::string_view following = next_word(line, after);
    // Words are lowered only where a run is looked for: after a short word of letters.
    if (letters_only(word, chars) && chars <= 2 && !following.empty()) {
      const std::string lowered = to_lower(word);
      std::size_t run = 1, run_end = position;
      std::string_view candidate = following;
      std::size_t candidate_end = after;
      while (!candidate.empty() && to_lower(candidate) == lowered) {
        ++run;
        run_end = candidate_end;
        candidate = next_word(line, candidate_end);
      }
      if (run >= 3) {
        emit(word);
        position = run_end;
        word = next_word(line, position);
        continue;
      }
    }
    emit(word);
    word = following;
    position = after;
  }
  return out;
}

// `s` trimmed as core::unicode_trim() would, without a copy.
void trim_in_place(std::string& s) {
  const std::string_view kept = core::unicode_trim(s);
  const std::size_t begin = static_cast<std::size_t>(kept.data() - s.data());
  s.erase(begin + kept.size());
  s.erase(0, begin);
}

std::string clean_line(std::string_view line, FillerSet fillers) {
  const auto& p = patterns();
  std::string s = p.sentence_space.replace_all(line, "$1 $2");
  p.amount_space.replace_all_in_place(s, "$1 $2$3");
  if (const Regex* pattern = filler_pattern(fillers)) pattern->replace_all_in_place(s, "");
  replace_text(s, collapse_stutters(s));
  p.spaces.replace_all_in_place(s, " ");
  trim_in_place(s);
  return s;
}

struct Span {
  std::size_t begin;
  std::size_t end;
};

std::vector<Span> word_spans(const std::vector<CodePoint>& points) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<Span> spans;
  std::size_t start = kNone;
  std::size_t end = 0;
  for (const auto& p : points) {
    if (is_alphanumeric(p.value)) {
      if (start == kNone) start = p.offset;
      end = p.offset + p.length;
    } else if (start != kNone) {
      spans.push_back({start, end});
      start = kNone;
    }
  }
  if (start != kNone) spans.push_back({start, end});
  return spans;
}

bool is_cut_opener(char32_t c) {
  return is_whitespace(c) || c == '(' || c == '[' || c == '{' || c == U'\u2018' || c == U'\u201A' ||
         c == U'\u201C' || c == U'\u201E' || c == U'\u00AB';
}

// Whether the text's last word (the last run of letters and digits, lower-cased) is the last word
// of an outro: without it the text ends with none.
bool last_word_ends_an_outro(std::string_view text) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t start = kNone, end = 0, last_begin = kNone, last_end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const CodePoint p = decode_at(text, i);
    if (is_alphanumeric(p.value)) {
      if (start == kNone) start = i;
      end = i + p.length;
    } else if (start != kNone) {
      last_begin = start;
      last_end = end;
      start = kNone;
    }
    i += p.length;
  }
  if (start != kNone) {
    last_begin = start;
    last_end = end;
  }
  if (last_begin == kNone) return false;
  const std::string word = to_lower(text.substr(last_begin, last_end - last_begin));
  return std::any_of(outros().begin(), outros().end(), [&](const Outro& o) { return o.words.back() == word; });
}

// The byte position to cut a trailing outro at, when the text ends with one.
std::optional<std::size_t> outro_cut(std::string_view text) {
  if (!last_word_ends_an_outro(text)) return std::nullopt;
  auto points = decode(text);
  auto spans = word_spans(points);
  auto char_at = [&](std::size_t offset) {
    auto it = std::lower_bound(points.begin(), points.end(), offset,
                               [](const CodePoint& p, std::size_t o) { return p.offset < o; });
    return it;
  };
  // The last few spans lower-cased once; no phrase is longer than kMaxOutroWords.
  constexpr std::size_t kMaxOutroWords = 8;
  std::vector<std::string> tail;
  std::size_t tail_start = spans.size() > kMaxOutroWords ? spans.size() - kMaxOutroWords : 0;
  for (std::size_t k = tail_start; k < spans.size(); ++k)
    tail.push_back(to_lower(text.substr(spans[k].begin, spans[k].end - spans[k].begin)));
  for (const auto& outro : outros()) {
    std::size_t n = outro.words.size();
    if (spans.size() < n || n > kMaxOutroWords) continue;
    std::size_t first = spans.size() - n;
    bool equal = true;
    for (std::size_t k = 0; k < n && equal; ++k) equal = tail[first + k - tail_start] == outro.words[k];
    if (!equal) continue;
    std::size_t match_start = spans[first].begin;
    std::size_t match_end = spans.back().end;
    if (text.substr(match_start, match_end - match_start).find('\n') != std::string_view::npos) continue;
    if (first == 0) {
      if (outro.may_be_whole_text) return 0;
      continue;
    }
    const Span& previous = spans[first - 1];
    auto gap_begin = char_at(previous.end);
    auto gap_end = char_at(match_start);
    bool sentence_break = false;
    bool whitespace_only = true;
    for (auto it = gap_begin; it != gap_end; ++it) {
      char32_t c = it->value;
      if (c == '.' || c == '!' || c == '?' || c == U'\u2026' || c == '\n') sentence_break = true;
      if (!is_whitespace(c)) whitespace_only = false;
    }
    bool accepted = sentence_break;
    if (!accepted && whitespace_only) {
      auto last_of_previous = std::prev(char_at(previous.end));
      accepted = is_lowercase(last_of_previous->value) && is_uppercase(char_at(match_start)->value);
    }
    if (!accepted) continue;
    for (auto it = gap_begin; it != gap_end; ++it) {
      if (is_cut_opener(it->value)) return it->offset;
    }
    return match_start;
  }
  return std::nullopt;
}

}  // namespace

std::size_t filler_word_count() { return fillers().size(); }
std::string_view filler_word(std::size_t k) { return fillers().at(k).word; }

std::string remove_fillers(std::string_view text, FillerSet set) {
  const Regex* pattern = filler_pattern(set);
  return pattern ? pattern->replace_all(text, "") : std::string(text);
}

EnglishLikeness classify_english(std::string_view text) {
  // Words are runs of letters, digits and apostrophes, looked up lower-cased as they end.
  const auto& known = function_words();
  std::size_t words = 0, matches = 0;
  const std::string_view* first_match = nullptr;
  bool two_distinct = false;
  // An ASCII word (most of them) is lowered as it is gathered; another is lowered when it ends.
  std::string current;
  bool current_ascii = true;
  auto finish_word = [&] {
    ++words;
    auto it = current_ascii ? known.find(current) : known.find(to_lower(current));
    current.clear();
    current_ascii = true;
    if (it == known.end()) return;
    ++matches;
    if (first_match == nullptr)
      first_match = &*it;
    else if (first_match != &*it)
      two_distinct = true;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      const bool letter = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
      if (letter || (byte >= '0' && byte <= '9') || byte == '\'') {
        current.push_back(static_cast<char>(current_ascii && byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte));
      } else if (!current.empty()) {
        finish_word();
      }
      ++i;
      continue;
    }
    const CodePoint p = decode_at(text, i);
    if (is_alphanumeric(p.value)) {
      // The word is then lowered whole when it ends; its ASCII start, lowered already, stays as it is.
      current_ascii = false;
      current.append(text.substr(i, p.length));
    } else if (!current.empty()) {
      finish_word();
    }
    i += p.length;
  }
  if (!current.empty()) finish_word();
  if (words < 4) return EnglishLikeness::TooShort;
  if (matches == 0 || !two_distinct) return EnglishLikeness::NotEnglish;
  return static_cast<double>(matches) / static_cast<double>(words) >= 0.12 ? EnglishLikeness::English
                                                                           : EnglishLikeness::NotEnglish;
}

std::string filter_transcription_output(std::string_view text, std::string_view language) {
  std::string_view t = core::unicode_trim(text);

  for (auto phrase : kHallucinations) {
    if (equals_ignore_ascii_case(t, phrase)) {
      logging::debug(kTextLogTarget, "Filtered hallucination phrase ({} bytes)", t.size());
      logging::trace(kTextLogTarget, "Filtered hallucination phrase: '{}'", t);
      return {};
    }
  }
  if (is_backchannel_only(t)) {
    logging::debug(kTextLogTarget, "Filtered CJK backchannel ({} bytes)", t.size());
    logging::trace(kTextLogTarget, "Filtered CJK backchannel: '{}'", t);
    return {};
  }

  EnglishLikeness likeness = classify_english(t);
  FillerSet set = 0;
  const auto& list = fillers();
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (remove_filler(list[k], likeness, language)) set |= FillerSet{1} << k;
  }

  std::string cleaned;
  std::size_t start = 0;
  while (true) {
    std::size_t newline = text.find('\n', start);
    std::string_view line = text.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
    if (cleaned.empty()) cleaned = clean_line(line, set);  // the one line, or the first, as it is
    else cleaned.append(clean_line(line, set));
    if (newline == std::string_view::npos) break;
    cleaned.push_back('\n');
    start = newline + 1;
  }
  std::string result = std::move(cleaned);
  trim_in_place(result);

  for (int pass = 0; pass < 3; ++pass) {
    auto cut = outro_cut(result);
    if (!cut) break;
    logging::debug(kTextLogTarget, "Filtered trailing video outro ({} bytes)", result.size() - *cut);
    result = std::string(core::unicode_trim_end(std::string_view(result).substr(0, *cut)));
  }

  const auto& p = patterns();
  p.chatgpt.replace_all_in_place(result, "ChatGPT");
  p.openai.replace_all_in_place(result, "OpenAI");
  return result;
}

}  // namespace orvalo::audio_toolkit::text
