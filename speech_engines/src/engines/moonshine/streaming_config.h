// The configuration of a Moonshine streaming model, read from "streaming_config.json".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "speech_engines/src/engines/errors.h"

namespace orvalo::speech_engines::moonshine {

inline constexpr uint64_t kDefaultMaxSeqLen = 448;

// Fields in the order of the file's keys and of the debug form.
struct StreamingConfig {
  uint64_t encoder_dim = 0;
  uint64_t decoder_dim = 0;
  uint64_t depth = 0;
  uint64_t nheads = 0;
  uint64_t head_dim = 0;
  uint64_t vocab_size = 0;
  int64_t bos_id = 0;
  int64_t eos_id = 0;
  uint64_t frame_len = 0;
  uint64_t total_lookahead = 0;
  uint64_t d_model_frontend = 0;
  uint64_t c1 = 0;
  uint64_t c2 = 0;
  uint64_t max_seq_len = kDefaultMaxSeqLen;

  // "StreamingConfig { encoder_dim: 4, ... }"
  std::string debug() const;
};

// Parses configuration text: a field whose key is missing or does not hold an integer in the
// signed 64-bit range keeps its default (negative values count as absent for the unsigned
// fields); max_seq_len 0 means 448. Fails on invalid JSON and when decoder_dim, depth or
// vocab_size is 0.
std::expected<StreamingConfig, MoonshineError> parse_streaming_config(std::string_view json_text);
// Reads "streaming_config.json" in `folder`; ModelNotFound when it is absent.
std::expected<StreamingConfig, MoonshineError> load_streaming_config(const std::filesystem::path& folder);

}  // namespace orvalo::speech_engines::moonshine
