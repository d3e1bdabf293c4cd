// A bare ONNX Runtime loop over a Moonshine streaming model folder, written straight against the
// C API: the frontend over the recording in chunks of a chosen size (carrying sample_buffer,
// sample_len, the conv buffers and frame_count), one encoder and adapter run over all frames,
// cross_kv, then greedy decoding from bos_id until eos_id or the budget of 6.5 tokens per second
// (capped by max_seq_len). The engine tests compare the engine with it.
//
//   MoonshineOracle oracle(folder);
//   auto ids = oracle.run(samples, 1280);     // or samples.size() for a one-chunk run
#pragma once

#include <onnxruntime_c_api.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace orvalo::testing {

class MoonshineOracle {
 public:
  // Reads streaming_config.json and opens the five "{name}.onnx" files; throws std::runtime_error.
  explicit MoonshineOracle(const std::filesystem::path& folder);
  ~MoonshineOracle();
  MoonshineOracle(const MoonshineOracle&) = delete;
  MoonshineOracle& operator=(const MoonshineOracle&) = delete;

  // Token ids without bos and eos; throws std::runtime_error on an ONNX Runtime error.
  std::vector<int64_t> run(const std::vector<float>& samples, size_t chunk);

 private:
  OrtEnv* env_ = nullptr;
  OrtSession* sessions_[5] = {};  // frontend, encoder, adapter, cross_kv, decoder_kv
  OrtMemoryInfo* mem_ = nullptr;
  int64_t encoder_dim_ = 0, decoder_dim_ = 0, depth_ = 0, nheads_ = 0, head_dim_ = 0, vocab_ = 0;
  int64_t bos_ = 0, eos_ = 0, d_model_frontend_ = 0, c1_ = 0, max_seq_len_ = 0;
};

}  // namespace orvalo::testing
