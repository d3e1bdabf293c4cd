#include "actions/dictation_text.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "audio_toolkit/text/custom_words.h"
#include "audio_toolkit/text/regex.h"
#include "audio_toolkit/text/unicode.h"
#include "actions/voice_commands.h"

namespace orvalo::actions {
namespace {

namespace text = audio_toolkit::text;
using text::Regex;

// Looked up by a text without copying it into a key: a dictation looks up every trigger and
// snippet once per step, and many of them share long beginnings ("open project 1", ...).
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <typename V>
using TextStore = std::unordered_map<std::string, std::shared_ptr<const V>, TextHash, std::equal_to<>>;

std::string whole_word_pattern(std::string_view literal) { return fmt::format("(?i)\\b{}\\b", text::escape(literal)); }

// The compiled whole-word pattern of `literal`, or null when it does not compile. Triggers and
// snippets come from the settings, which change rarely: each distinct text is compiled once.
// The store is emptied when it grows past a bound, so edited lists cannot make it grow forever.
std::shared_ptr<const Regex> cached_whole_word(std::string_view literal) {
  static std::mutex mutex;
  static TextStore<Regex> store;
  constexpr std::size_t kBound = 4096;
  {
    std::lock_guard lock(mutex);
    if (auto it = store.find(literal); it != store.end()) return it->second;
  }
  std::shared_ptr<const Regex> compiled;
  if (auto regex = Regex::compile(whole_word_pattern(literal))) compiled = std::make_shared<const Regex>(std::move(*regex));
  std::lock_guard lock(mutex);
  if (store.size() >= kBound) store.clear();
  store.emplace(std::string(literal), compiled);
  return compiled;
}

// A voice command's trigger in the forms the choice compares: normalised, whether it has two or
// more words, and its whole-word pattern (null when it does not compile); kept per trigger text.
struct Trigger {
  std::string normalized;
  std::size_t chars = 0;
  bool several_words = false;
  std::shared_ptr<const Regex> pattern;
};

std::shared_ptr<const Trigger> cached_trigger(std::string_view trigger) {
  static std::mutex mutex;
  static TextStore<Trigger> store;
  constexpr std::size_t kBound = 4096;
  {
    std::lock_guard lock(mutex);
    if (auto it = store.find(trigger); it != store.end()) return it->second;
  }
  auto made = std::make_shared<Trigger>();
  made->normalized = normalize_command_text(trigger);
  made->chars = text::char_count(made->normalized);
  made->several_words = text::split_whitespace(made->normalized).size() >= 2;
  if (made->several_words) made->pattern = cached_whole_word(made->normalized);
  std::lock_guard lock(mutex);
  if (store.size() >= kBound) store.clear();
  store.emplace(std::string(trigger), made);
  return made;
}

const std::vector<Regex>& filler_patterns() {
  static const std::vector<Regex> patterns = [] {
    std::vector<Regex> out;
    auto add = [&out](std::string_view entry) {
      if (auto regex = Regex::compile(whole_word_pattern(entry))) out.push_back(std::move(*regex));
    };
    for (auto phrase : kCommandFillerPhrases) add(phrase);
    for (auto word : kCommandFillerWords) add(word);
    return out;
  }();
  return patterns;
}

bool is_ascii_punctuation(char32_t c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

std::string_view trim_punctuation_and_space(std::string_view s) {
  const auto points = text::decode(s);
  std::size_t first = 0;
  std::size_t last = points.size();
  auto strip = [](char32_t c) { return is_ascii_punctuation(c) || text::is_whitespace(c); };
  while (first < last && strip(points[first].value)) ++first;
  while (last > first && strip(points[last - 1].value)) --last;
  if (first == last) return {};
  const std::size_t begin = points[first].offset;
  const std::size_t end = points[last - 1].offset + points[last - 1].length;
  return s.substr(begin, end - begin);
}

std::string join_words(std::string_view s) {
  std::string out;
  for (auto word : text::split_whitespace(s)) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

}  // namespace

std::string strip_command_fillers(std::string_view normalized) {
  std::string s(normalized);
  for (const auto& pattern : filler_patterns()) {
    s = pattern.replace_all(s, [](const text::RegexMatch&, std::string& out) { out.push_back(' '); });
  }
  return std::string(trim_punctuation_and_space(join_words(s)));
}

std::optional<double> command_edit_ratio(std::string_view a, std::string_view b) {
  const std::size_t longer = std::max(text::char_count(a), text::char_count(b));
  if (longer == 0) return std::nullopt;
  return static_cast<double>(text::levenshtein(a, b)) / static_cast<double>(longer);
}

std::optional<std::size_t> choose_voice_command(std::string_view transcript,
                                                std::span<const settings::VoiceCommand> commands) {
  const std::string n = normalize_command_text(transcript);
  const std::string s = strip_command_fillers(n);
  const std::string& e = s.empty() ? n : s;
  const std::size_t e_chars = text::char_count(e);
  std::optional<std::size_t> best;
  double best_ratio = kCommandRatioLimit;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const auto& command = commands[i];
    if (!command.enabled || command.trigger.empty()) continue;
    const auto trigger = cached_trigger(command.trigger);
    const std::string& t = trigger->normalized;
    if (t == n || (!s.empty() && t == s)) return i;
    // Without fillers the two texts are one: it is searched once.
    if (trigger->several_words && trigger->pattern &&
        (trigger->pattern->is_match(s) || (s != n && trigger->pattern->is_match(n))))
      return i;
    // The distance is at least the difference in length: skip the full count when even that
    // cannot beat the best ratio so far.
    const std::size_t longer = std::max(e_chars, trigger->chars);
    if (longer == 0) continue;
    const std::size_t shorter = std::min(e_chars, trigger->chars);
    if (static_cast<double>(longer - shorter) / static_cast<double>(longer) >= best_ratio) continue;
    const double ratio = static_cast<double>(text::levenshtein(e, t)) / static_cast<double>(longer);
    if (ratio < best_ratio) {
      best = i;
      best_ratio = ratio;
    }
  }
  return best;
}

std::optional<std::string> snippet_placeholder(std::size_t position) {
  if (position > static_cast<std::size_t>(kLastPlaceholder - kFirstPlaceholder)) return std::nullopt;
  std::string out;
  text::append_utf8(out, static_cast<char32_t>(kFirstPlaceholder + position));
  return out;
}

std::string apply_snippet_placeholders(std::string_view input, std::span<const settings::Snippet> snippets,
                                       std::vector<SnippetPlaceholder>& placeholders) {
  std::string out(input);
  for (std::size_t i = 0; i < snippets.size(); ++i) {
    const auto& snippet = snippets[i];
    if (snippet.trigger.empty()) continue;
    auto pattern = cached_whole_word(snippet.trigger);
    if (!pattern || !pattern->is_match(out)) continue;
    // Both replacements are literal: an expansion's "$1" stays "$1".
    if (auto placeholder = snippet_placeholder(i)) {
      out = pattern->replace_all(out, [&](const text::RegexMatch&, std::string& o) { o.append(*placeholder); });
      placeholders.push_back({*placeholder, snippet.expansion});
    } else {
      out = pattern->replace_all(out, [&](const text::RegexMatch&, std::string& o) { o.append(snippet.expansion); });
    }
  }
  return out;
}

std::string restore_snippet_placeholders(std::string out, std::span<const SnippetPlaceholder> placeholders) {
  for (const auto& [placeholder, expansion] : placeholders) {
    if (placeholder.empty()) continue;
    for (std::size_t at = out.find(placeholder); at != std::string::npos;
         at = out.find(placeholder, at + expansion.size())) {
      out.replace(at, placeholder.size(), expansion);
    }
  }
  return out;
}

}  // namespace orvalo::actions
