#include "audio_toolkit/text/dictionary.h"

#include <algorithm>
#include <expected>
#include <string>
#include <vector>

#include "audio_toolkit/text/output_filter.h"
#include "audio_toolkit/text/regex.h"
#include "logging/log.h"

namespace orvalo::audio_toolkit::text {

namespace {

// Writes `to` for one match: "$0" is the match, "$$" is "$", every other character is literal.
void write_replacement(std::string_view to, std::string_view matched, std::string& out) {
  for (std::size_t i = 0; i < to.size(); ++i) {
    if (to[i] == '$' && i + 1 < to.size()) {
      if (to[i + 1] == '0') {
        out.append(matched);
        ++i;
        continue;
      }
      if (to[i + 1] == '$') {
        out.push_back('$');
        ++i;
        continue;
      }
    }
    out.push_back(to[i]);
  }
}

}  // namespace

namespace {

// The patterns of the last list of entries this thread applied: the list changes only with the
// settings, so each pattern is compiled (to machine code) once rather than on every call.
struct CompiledEntries {
  std::vector<std::string> froms;
  std::vector<std::expected<Regex, std::string>> patterns;
};

const CompiledEntries& compiled_entries(std::span<const DictionaryReplacement> entries) {
  thread_local CompiledEntries cache;
  const bool same = cache.froms.size() == entries.size() &&
                    std::equal(entries.begin(), entries.end(), cache.froms.begin(),
                               [](const DictionaryReplacement& e, const std::string& from) { return e.from == from; });
  if (same) return cache;
  cache.froms.clear();
  cache.patterns.clear();
  for (const auto& entry : entries) {
    cache.froms.emplace_back(entry.from);
    if (entry.from.empty())
      cache.patterns.emplace_back(std::unexpected(std::string()));
    else
      cache.patterns.push_back(Regex::compile("(?i)\\b" + escape(entry.from) + "\\b"));
  }
  return cache;
}

}  // namespace

std::string apply_dictionary_entries(std::string_view text, std::span<const DictionaryReplacement> entries) {
  std::string current = take_text_buffer(text.size());
  current.assign(text);
  const auto& compiled = compiled_entries(entries);
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const auto& entry = entries[k];
    if (entry.from.empty()) continue;
    const auto& pattern = compiled.patterns[k];
    if (!pattern) {
      logging::debug(kTextLogTarget, "Skipping dictionary entry: {}", pattern.error());
      continue;
    }
    pattern->replace_all_in_place(current, [to = entry.to](const RegexMatch& match, std::string& out) {
      write_replacement(to, match.group(0), out);
    });
  }
  return current;
}

}  // namespace orvalo::audio_toolkit::text
