#include "audio_toolkit/text/dictionary.h"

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

std::string apply_dictionary_entries(std::string_view text, std::span<const DictionaryReplacement> entries) {
  std::string current(text);
  for (const auto& entry : entries) {
    if (entry.from.empty()) continue;
    auto pattern = Regex::compile("(?i)\\b" + escape(entry.from) + "\\b", /*jit=*/false);
    if (!pattern) {
      logging::debug(kTextLogTarget, "Skipping dictionary entry: {}", pattern.error());
      continue;
    }
    current = pattern->replace_all(current, [to = entry.to](const RegexMatch& match, std::string& out) {
      write_replacement(to, match.group(0), out);
    });
  }
  return current;
}

}  // namespace orvalo::audio_toolkit::text
