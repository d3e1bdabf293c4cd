// A bare ONNX Runtime loop over a Parakeet TDT model folder: preprocessor, encoder, then the
// greedy decoder_joint loop (blank advances one frame and keeps the states, a token keeps the new
// states and is fed back as the target, at most 10 tokens per frame, durations cut off), written
// straight against the C API with reused buffers. The engine tests compare the engine with it and
// the Parakeet benchmark times the engine against it.
//
//   ParakeetOracle oracle(folder, blank_id, vocab_size);
//   auto steps = oracle.run(samples);   // token ids and their frame indices
#pragma once

#include <onnxruntime_c_api.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace orvalo::testing {

struct ParakeetOracleOutput {
  std::vector<int64_t> token_ids;
  std::vector<int64_t> frames;  // frame index of each token
  int64_t decoder_runs = 0;
};

class ParakeetOracle {
 public:
  // Opens "{name}.int8.onnx" where it exists, else "{name}.onnx"; throws std::runtime_error.
  ParakeetOracle(const std::filesystem::path& folder, int64_t blank_id, int64_t vocab_size);
  ~ParakeetOracle();
  ParakeetOracle(const ParakeetOracle&) = delete;
  ParakeetOracle& operator=(const ParakeetOracle&) = delete;

  // Decodes one recording (a batch of one); throws std::runtime_error on an ONNX Runtime error.
  ParakeetOracleOutput run(std::vector<float>& samples);

 private:
  OrtSession* open(const std::filesystem::path& file);
  OrtValue* tensor(void* data, size_t bytes, std::initializer_list<int64_t> shape, ONNXTensorElementDataType type);

  OrtEnv* env_ = nullptr;
  OrtSession* pre_ = nullptr;
  OrtSession* enc_ = nullptr;
  OrtSession* dec_ = nullptr;
  OrtMemoryInfo* mem_ = nullptr;
  int64_t blank_ = 0;
  int64_t vocab_ = 0;
  int64_t d0_ = 0, d2_ = 0;
};

}  // namespace orvalo::testing
