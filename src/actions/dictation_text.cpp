#include "actions/dictation_text.h"

#include <algorithm>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "audio_toolkit/text/custom_words.h"
#include "audio_toolkit/text/regex.h"
#include "audio_toolkit/text/unicode.h"
#include "actions/voice_commands.h"

namespace orvalo::actions {
namespace {

namespace text = audio_toolkit::text;
using text::Regex;

std::string whole_word_pattern(std::string_view literal) { return fmt::format("(?i)\\b{}\\b", text::escape(literal)); }

// The compiled whole-word pattern of `literal`, or null when it does not compile. Triggers and
// snippets come from the settings, which change rarely: each distinct text is compiled once.
// The store is emptied when it grows past a bound, so edited lists cannot make it grow forever.
std::shared_ptr<const Regex> cached_whole_word(std::string_view literal) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const Regex>, std::less<>> store;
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
  std::optional<std::size_t> best;
  double best_ratio = 0;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const auto& command = commands[i];
    if (!command.enabled || command.trigger.empty()) continue;
    const std::string t = normalize_command_text(command.trigger);
    if (t == n || (!s.empty() && t == s)) return i;
    if (text::split_whitespace(t).size() >= 2) {
      if (auto pattern = cached_whole_word(t); pattern && (pattern->is_match(s) || pattern->is_match(n))) return i;
    }
    const auto ratio = command_edit_ratio(e, t);
    if (ratio && *ratio < kCommandRatioLimit && (!best || *ratio < best_ratio)) {
      best = i;
      best_ratio = *ratio;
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
