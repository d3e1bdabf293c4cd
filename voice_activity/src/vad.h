// VadModel: the Silero VAD v4 model on ONNX Runtime, one speech probability per 30 ms frame.
//
//   auto model = VadModel::create(*core::resolve_resource(kBundledModel), 16000);   // VadError on failure
//   float p = model->compute(frame).value();                                 // frame: 480 samples
//
// The model's recurrent state (h, c: [2, 1, 64] each) starts at zero and carries from every
// successful frame to the next for the life of the object; nothing resets it. Tensor contract:
// inputs `input` f32 [1, 480], `sr` i64 [1], `h` and `c` f32 [2, 1, 64]; outputs `output` (the
// first element is the probability, returned as it is), `hn` and `cn` (exactly 128 f32 each).
// Not synchronised: one thread at a time; inference runs on the calling thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "voice_activity/src/error.h"
#include "voice_activity/src/session.h"

namespace orvalo::voice_activity {

inline constexpr std::size_t kFrameSamples = 480;  // 30 ms at 16 kHz
inline constexpr std::size_t kStateValues = 128;   // [2, 1, 64]

// Where the shipped model sits inside the application's resource folder (core::resolve_resource).
inline constexpr std::string_view kBundledModel = "resources/models/silero_vad_v4.onnx";

class VadModel {
 public:
  // Builds the session (create_session), zero state and the sample-rate value.
  static std::expected<VadModel, VadError> create(const std::filesystem::path& model_path, int64_t sample_rate);

  // The speech probability of one frame of exactly kFrameSamples samples (the caller checks the
  // length). On a wrong-sized `hn` the state is left unchanged; on a wrong-sized `cn` h has
  // already taken the new values.
  std::expected<float, VadError> compute(std::span<const float> frame);

  // The current recurrent state (read-only, for inspection).
  std::span<const float, kStateValues> h() const { return h_; }
  std::span<const float, kStateValues> c() const { return c_; }
  OrtSession* session() const { return session_.get(); }

 private:
  VadModel(SessionPtr session, MemoryInfoPtr memory, int64_t sample_rate);

  SessionPtr session_;
  MemoryInfoPtr memory_;
  std::array<float, kStateValues> h_{};
  std::array<float, kStateValues> c_{};
  std::array<int64_t, 1> sample_rate_{};
  std::array<float, kFrameSamples> input_{};  // the copy of the frame the input tensor points at
};

}  // namespace orvalo::voice_activity
