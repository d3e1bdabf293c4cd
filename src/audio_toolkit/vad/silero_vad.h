// SileroVad: the Silero model (voice_activity's VadModel at 16 kHz) with a probability threshold.
// A frame is speech when its probability is strictly above the threshold (NaN is not speech).
// The model's recurrent state carries over for the detector's whole life; reset() leaves it.
#pragma once

#include <filesystem>

#include "audio_toolkit/vad/detector.h"
#include "voice_activity/src/vad.h"

namespace orvalo::audio_toolkit::vad {

class SileroVad final : public VoiceDetector {
 public:
  static constexpr int64_t kSampleRate = 16000;

  // The model at `model_path` at 16 kHz; "Failed to create VAD: {}" with the library's message.
  static DetectorResult<SileroVad> create(const std::filesystem::path& model_path, float threshold);

  // Frames must hold exactly 480 samples ("expected 480 samples, got {}", the model is not run);
  // a model failure is "Silero VAD error: {}".
  DetectorResult<FrameVerdict> process_frame(std::span<const float> frame) override;
  DetectorResult<bool> is_speech(std::span<const float> frame) override;
  void reset() override {}
  std::optional<bool> last_raw_decision() const override { return std::nullopt; }

  const voice_activity::VadModel& model() const { return model_; }
  float threshold() const { return threshold_; }

 private:
  SileroVad(voice_activity::VadModel model, float threshold) : model_(std::move(model)), threshold_(threshold) {}

  voice_activity::VadModel model_;
  float threshold_;
};

}  // namespace orvalo::audio_toolkit::vad
