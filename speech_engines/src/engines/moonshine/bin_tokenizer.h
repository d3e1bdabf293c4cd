// The Moonshine tokenizer: pieces read from "tokenizer.bin", ids decoded to text.
//
// File layout: records from the first byte to the end, no header. A record is a length then that
// many bytes: first byte 0 = empty piece; 1..127 = the length; 128..255 = (first - 128) + 128 *
// second byte, the piece following the second byte. A record running past the end stops parsing.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "speech_engines/src/engines/errors.h"

namespace orvalo::speech_engines::moonshine {

class BinTokenizer {
 public:
  // Reads the file; TokenizerNotFound when absent, Tokenization when no record is complete.
  static std::expected<BinTokenizer, MoonshineError> from_file(const std::filesystem::path& path);
  // Parses file content; the pieces of every complete record, in order.
  static std::vector<std::string> parse(std::string_view bytes);

  explicit BinTokenizer(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}

  // Text of `ids`: unknown ids, empty pieces and "<...>" pieces of 3+ bytes give nothing; bytes
  // are decoded as UTF-8 (invalid sequences become U+FFFD), the word marker becomes a space, and
  // the result is trimmed. Never fails.
  std::string decode(std::span<const int64_t> ids) const;

  const std::vector<std::string>& pieces() const { return pieces_; }
  static constexpr std::string_view word_marker() { return "\xE2\x96\x81"; }

 private:
  std::vector<std::string> pieces_;
};

}  // namespace orvalo::speech_engines::moonshine
