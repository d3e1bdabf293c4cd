#include "speech_engines/src/engines/moonshine/bin_tokenizer.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "logging/log.h"
#include "speech_engines/src/engines/text.h"

namespace orvalo::speech_engines::moonshine {
namespace {
constexpr std::string_view kLogTarget = "speech_engines::engines::moonshine::bin_tokenizer";
}

std::vector<std::string> BinTokenizer::parse(std::string_view bytes) {
  std::vector<std::string> pieces;
  size_t pos = 0;
  while (pos < bytes.size()) {
    const unsigned first = static_cast<unsigned char>(bytes[pos]);
    if (first == 0) {
      pieces.emplace_back();
      pos += 1;
      continue;
    }
    size_t length;
    size_t start;
    if (first < 128) {
      length = first;
      start = pos + 1;
    } else {
      if (pos + 1 >= bytes.size()) break;
      length = (first - 128) + 128 * static_cast<size_t>(static_cast<unsigned char>(bytes[pos + 1]));
      start = pos + 2;
    }
    if (start + length > bytes.size()) break;
    pieces.emplace_back(bytes.substr(start, length));
    pos = start + length;
  }
  return pieces;
}

std::expected<BinTokenizer, MoonshineError> BinTokenizer::from_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::unexpected(MoonshineError::tokenizer_not_found(path.string()));
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  if (in) buffer << in.rdbuf();
  if (!in || in.bad()) return std::unexpected(MoonshineError::io(fmt::format("failed to read {}", path.string())));
  auto pieces = parse(buffer.str());
  if (pieces.empty()) return std::unexpected(MoonshineError::tokenization("No tokens found in tokenizer.bin"));
  logging::info(kLogTarget, "Loaded {} tokens from {}", pieces.size(), path.string());
  return BinTokenizer(std::move(pieces));
}

std::string BinTokenizer::decode(std::span<const int64_t> ids) const {
  std::string bytes;
  for (int64_t id : ids) {
    if (id < 0 || static_cast<uint64_t>(id) >= pieces_.size()) continue;
    const std::string& piece = pieces_[id];
    if (piece.empty()) continue;
    if (piece.size() >= 3 && piece.front() == '<' && piece.back() == '>') continue;
    bytes += piece;
  }
  std::string decoded = text::replace_all(text::utf8_lossy(bytes), word_marker(), " ");
  return std::string(text::trim(decoded));
}

}  // namespace orvalo::speech_engines::moonshine
