// The English grapheme-to-phoneme converter of the on-device voice: text -> tokens (words, digit
// runs and punctuation marks, in order, white space dropped), each with its phonemes in the voice
// model's alphabet.
//
//   g2p::Converter converter(lexicon, lts::letter_to_sound);       // the fallback for unknown words
//   auto tokens = converter.convert("don't pay $5");               // {"don't", "dˈoʊnt"}, ...
//
// A word is looked up as written, in lower case, then (when it holds an apostrophe) without its
// apostrophes, since the lexicon writes "dont"; a word still unknown goes to the fallback. A digit
// run (commas between groups of three allowed: "1,000") is read as its cardinal words, digit by
// digit when too large. Punctuation marks the voice speaks as pauses keep themselves as phonemes;
// other marks have none. The texts of a word's tokens, joined without white space, give the word
// back. A converter is immutable after construction and safe to use from several threads.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "g2p/lexicon.h"

namespace orvalo::g2p {

struct Token {
  std::string text;                     // as it stands in the input
  std::optional<std::string> phonemes;  // none for a mark the voice does not speak
  bool operator==(const Token&) const = default;
};

// Why a text could not be converted.
struct ConvertError {
  std::size_t offset = 0;  // byte position of the first byte that is not UTF-8
  // The debug form engines log and wrap: InvalidUtf8 { offset: 3 }
  std::string debug() const;
};

// The phonemes of a word the lexicon does not hold; " " or "" means none.
using Fallback = std::function<std::string(std::string_view word)>;

class Converter {
 public:
  Converter(std::shared_ptr<const Lexicon> lexicon, Fallback fallback);

  // The tokens of `text`, or an error when it is not valid UTF-8.
  std::expected<std::vector<Token>, ConvertError> convert(std::string_view text) const;
  // The phonemes of one word made only of letters and apostrophes (lexicon, then fallback).
  std::optional<std::string> word_phonemes(std::string_view word) const;

 private:
  std::optional<std::string> digits_phonemes(std::string_view digits) const;

  std::shared_ptr<const Lexicon> lexicon_;
  Fallback fallback_;
};

}  // namespace orvalo::g2p
