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
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

  // The phonemes of `word` exactly as the lexicon spells it, or nullopt. The view lives as long
  // as the lexicon.
  std::optional<std::string_view> find(std::string_view word) const;
  // Entries read (homographs counted apart) and distinct words kept.
  std::size_t entries() const { return entries_; }
  std::size_t words() const { return words_; }

  // One entry: its spelling and its phonemes as spans of one of the lexicon's texts.
  struct Kept {
    std::uint32_t word = 0;
    std::uint32_t phonemes = 0;
    std::uint16_t word_length = 0;
    std::uint16_t phonemes_length = 0;
    std::uint8_t part = 0;  // which of `texts_` holds both spans
    bool untagged = false;
  };

 private:
  std::string_view word_of(const Kept& k) const { return std::string_view(texts_[k.part]).substr(k.word, k.word_length); }
  // The slot of `word` in `slots_`: where it is, or the empty slot where it would go.
  std::size_t slot_of(std::string_view word, std::uint64_t hash) const;

  std::vector<std::string> texts_;   // every spelling and phoneme string, back to back (one text
                                     // for each run of lines read at once)
  std::vector<Kept> kept_;           // every entry in file order; a homograph's later ones unused
  std::vector<std::uint32_t> slots_;  // open addressing over kept_: index + 1, 0 for empty
  std::size_t entries_ = 0;
  std::size_t words_ = 0;
};

// The lexicon of `path`, loaded on the first call for that path and shared afterwards; a failed
// load is not kept, so a later call tries again.
std::expected<std::shared_ptr<const Lexicon>, std::string> shared_lexicon(const std::filesystem::path& path);

}  // namespace orvalo::g2p
