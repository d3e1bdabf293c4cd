// A loaded Moonshine streaming model: configuration, five ONNX Runtime sessions (frontend,
// encoder, adapter, cross_kv, decoder_kv) and the tokenizer, and the greedy decoding of one
// recording into token ids.
//
//   auto model = MoonshineStreamingModel::create(folder);   // config, sessions, tokenizer
//   auto ids = model->generate(samples, 6.5f);              // no bos, no eos
//   std::string text = model->tokenizer().decode(*ids);
//
// Each session file is "{name}.ort" when present, else "{name}.onnx". Every generate() call works
// from a fresh StreamingState; nothing carries over. One thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "speech_engines/src/engines/errors.h"
#include "speech_engines/src/engines/moonshine/bin_tokenizer.h"
#include "speech_engines/src/engines/moonshine/streaming_config.h"
#include "speech_engines/src/engines/ort.h"

namespace orvalo::speech_engines::moonshine {

inline constexpr size_t kChunkSamples = 1280;  // 80 ms of audio per frontend call
inline constexpr size_t kSampleBufferLen = 79;

// Per-call decoding state; see generate().
struct StreamingState {
  std::vector<float> sample_buffer;
  std::vector<float> conv1_buffer;
  std::vector<float> conv2_buffer;
  std::vector<float> features;
  std::vector<float> memory;
  std::vector<float> k_self, v_self;
  std::vector<float> k_cross, v_cross;
  int64_t sample_len = 0;
  int64_t frame_count = 0;
  int64_t pos_offset = 0;
  uint32_t total_frames = 0;
  uint32_t encoded_frames = 0;
  uint32_t memory_len = 0;
  uint32_t self_len = 0;
  uint32_t cross_len = 0;
  bool cross_valid = false;
};

// The most tokens one call may produce: min(max_seq_len, ceil(rate * samples / 16000)), in floats.
size_t token_budget(uint64_t max_seq_len, float max_tokens_per_second, size_t sample_count);
// Index of the largest of `values`; ties and NaN keep the earlier index.
size_t argmax_first(std::span<const float> values);

class MoonshineStreamingModel {
 public:
  static std::expected<MoonshineStreamingModel, MoonshineError> create(const std::filesystem::path& folder);
  // Opens "{name}.ort" or "{name}.onnx"; `chosen`, when given, receives the file opened.
  static std::expected<ort::Session, MoonshineError> load_session(const std::filesystem::path& folder, std::string_view name,
                                                                  std::filesystem::path* chosen = nullptr);

  MoonshineStreamingModel(MoonshineStreamingModel&&) noexcept = default;
  MoonshineStreamingModel& operator=(MoonshineStreamingModel&&) noexcept = default;

  // Token ids of the whole recording (without the start and the end token).
  std::expected<std::vector<int64_t>, MoonshineError> generate(std::span<const float> samples,
                                                               float max_tokens_per_second) const;
  // Fills k_cross, v_cross and cross_len from the state's memory.
  std::expected<void, MoonshineError> compute_cross_kv(StreamingState& state) const;

  const StreamingConfig& config() const { return config_; }
  const BinTokenizer& tokenizer() const { return *tokenizer_; }

 private:
  MoonshineStreamingModel() = default;
  std::expected<void, MoonshineError> run_frontend(StreamingState& state, std::span<const float> chunk) const;
  std::expected<void, MoonshineError> encode(StreamingState& state) const;

  StreamingConfig config_;
  std::optional<ort::Session> frontend_, encoder_, adapter_, cross_kv_, decoder_kv_;
  // The file each session came from, named in the errors about its outputs.
  std::filesystem::path frontend_file_, encoder_file_, adapter_file_, cross_kv_file_, decoder_kv_file_;
  std::optional<BinTokenizer> tokenizer_;
};

}  // namespace orvalo::speech_engines::moonshine
