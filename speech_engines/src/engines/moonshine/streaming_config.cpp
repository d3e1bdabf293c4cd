#include "speech_engines/src/engines/moonshine/streaming_config.h"

#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "logging/log.h"

namespace orvalo::speech_engines::moonshine {
namespace {

constexpr std::string_view kLogTarget = "speech_engines::engines::moonshine::streaming_config";

std::optional<int64_t> integer(const nlohmann::json& root, const char* key) {
  if (!root.is_object()) return std::nullopt;
  auto it = root.find(key);
  if (it == root.end()) return std::nullopt;
  if (it->is_number_integer()) {
    if (it->is_number_unsigned()) {
      uint64_t u = it->get<uint64_t>();
      if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<int64_t>(u);
    }
    return it->get<int64_t>();
  }
  return std::nullopt;
}

void read_unsigned(const nlohmann::json& root, const char* key, uint64_t& field) {
  if (auto v = integer(root, key); v && *v >= 0) field = static_cast<uint64_t>(*v);
}

}  // namespace

std::string StreamingConfig::debug() const {
  return fmt::format(
      "StreamingConfig {{ encoder_dim: {}, decoder_dim: {}, depth: {}, nheads: {}, head_dim: {}, vocab_size: {}, "
      "bos_id: {}, eos_id: {}, frame_len: {}, total_lookahead: {}, d_model_frontend: {}, c1: {}, c2: {}, "
      "max_seq_len: {} }}",
      encoder_dim, decoder_dim, depth, nheads, head_dim, vocab_size, bos_id, eos_id, frame_len, total_lookahead,
      d_model_frontend, c1, c2, max_seq_len);
}

std::expected<StreamingConfig, MoonshineError> parse_streaming_config(std::string_view json_text) {
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(json_text);
  } catch (const nlohmann::json::parse_error& e) {
    return std::unexpected(MoonshineError::tokenization(fmt::format("Failed to parse streaming_config.json: {}", e.what())));
  }
  StreamingConfig c;
  read_unsigned(root, "encoder_dim", c.encoder_dim);
  read_unsigned(root, "decoder_dim", c.decoder_dim);
  read_unsigned(root, "depth", c.depth);
  read_unsigned(root, "nheads", c.nheads);
  read_unsigned(root, "head_dim", c.head_dim);
  read_unsigned(root, "vocab_size", c.vocab_size);
  if (auto v = integer(root, "bos_id")) c.bos_id = *v;
  if (auto v = integer(root, "eos_id")) c.eos_id = *v;
  read_unsigned(root, "frame_len", c.frame_len);
  read_unsigned(root, "total_lookahead", c.total_lookahead);
  read_unsigned(root, "d_model_frontend", c.d_model_frontend);
  read_unsigned(root, "c1", c.c1);
  read_unsigned(root, "c2", c.c2);
  read_unsigned(root, "max_seq_len", c.max_seq_len);
  if (c.max_seq_len == 0) c.max_seq_len = kDefaultMaxSeqLen;
  if (c.decoder_dim == 0 || c.depth == 0 || c.vocab_size == 0)
    return std::unexpected(
        MoonshineError::tokenization("Invalid streaming config: depth, decoder_dim, and vocab_size must be > 0"));
  logging::info(kLogTarget, "Loaded streaming config: {}", c.debug());
  return c;
}

std::expected<StreamingConfig, MoonshineError> load_streaming_config(const std::filesystem::path& folder) {
  const auto path = folder / "streaming_config.json";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::unexpected(MoonshineError::model_not_found(path.string()));
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  if (in) buffer << in.rdbuf();
  if (!in || in.bad()) return std::unexpected(MoonshineError::io(fmt::format("failed to read {}", path.string())));
  return parse_streaming_config(buffer.str());
}

}  // namespace orvalo::speech_engines::moonshine
