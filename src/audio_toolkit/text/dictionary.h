// Dictionary replacement: every whole-word occurrence of an entry's `from` text, ignoring case,
// becomes its `to` text. Entries apply in list order, each to the result of those before it.
//
//   apply_dictionary_entries("Gonna GONNA gonnagonna", entries)   // {gonna -> going to}
//       == "going to going to gonnagonna"
//
// `to` is literal text, except that "$0" inserts the matched text and "$$" a single "$" (so "$5"
// stays "$5"). Patterns are compiled on every call. Pure and thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::audio_toolkit::text {

struct DictionaryReplacement {
  std::string_view from;
  std::string_view to;
};

std::string apply_dictionary_entries(std::string_view text, std::span<const DictionaryReplacement> entries);

// For any list of records with `from` and `to` string members (the dictionary setting's entries).
template <typename Entries>
  requires requires(const Entries& e) { e.begin()->from; e.begin()->to; }
std::string apply_dictionary_entries(std::string_view text, const Entries& entries) {
  std::vector<DictionaryReplacement> views;
  views.reserve(entries.size());
  for (const auto& entry : entries) views.push_back({entry.from, entry.to});
  return apply_dictionary_entries(text, std::span<const DictionaryReplacement>(views));
}

}  // namespace orvalo::audio_toolkit::text
