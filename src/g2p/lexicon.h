// The pronunciation lexicon of the on-device voice: Debian's CMU dictionary in Festival's form
// (cmudict-0.4.out: one `("word" pos (((phones) stress) ...))` entry a line after an "MNCL" header),
// read once per file and kept for the process, each entry's phones already written in the voice
// model's alphabet with "ˈ" before every stressed vowel ("ˌ" for a secondary stress).
//
//   auto lexicon = g2p::shared_lexicon(g2p::lexicon_path());   // loads on first call
//   if (!lexicon) return fail(lexicon.error());
//   const std::string* ph = (*lexicon)->find("dont");            // "dˈoʊnt"
//
// Homographs: with no part-of-speech tagger the untagged ("nil") entry is kept, else the first.
// A loaded lexicon is immutable and safe to share between threads.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvalo::g2p {

// Where the lexicon file is: $ORVALO_LEXICON_FILE when set and not empty, else
// "resources/lexicon/cmudict-0.4.out" of the application's resource folder.
std::filesystem::path lexicon_path();

// The model-alphabet symbol of one CMU phone ("ax" -> "ə", "jh" -> "ʤ", "r" -> "ɹ"), or nullopt.
std::optional<std::string_view> phone_symbol(std::string_view phone);
// Whether a CMU phone is a vowel (a stress mark goes before it when its syllable is stressed).
bool is_vowel_phone(std::string_view phone);

class Lexicon {
 public:
  // Parses the whole text of a lexicon file. Fails with "lexicon line {}: {}" naming the first
  // entry that cannot be read or holds a phone the model's alphabet cannot write.
  static std::expected<Lexicon, std::string> parse(std::string_view text);
  // Reads and parses a file; a read failure is "cannot read the lexicon {}: {}".
  static std::expected<Lexicon, std::string> load(const std::filesystem::path& path);

  // The phonemes of `word` exactly as the lexicon spells it, or null.
  const std::string* find(std::string_view word) const;
  // Entries read (homographs counted apart) and distinct words kept.
  std::size_t entries() const { return entries_; }
  std::size_t words() const { return words_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Kept {
    std::string phonemes;
    bool untagged = false;
  };
  std::unordered_map<std::string, Kept, Hash, std::equal_to<>> words_;
  std::size_t entries_ = 0;
};

// The lexicon of `path`, loaded on the first call for that path and shared afterwards; a failed
// load is not kept, so a later call tries again.
std::expected<std::shared_ptr<const Lexicon>, std::string> shared_lexicon(const std::filesystem::path& path);

}  // namespace orvalo::g2p
