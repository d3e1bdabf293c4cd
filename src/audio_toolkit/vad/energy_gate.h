// EnergyGate: a model-free detector; a frame (of any length) is speech when its RMS level is
// strictly above the threshold. Never fails; keeps no state.
#pragma once

#include "audio_toolkit/vad/detector.h"

namespace orvalo::audio_toolkit::vad {

class EnergyGate final : public VoiceDetector {
 public:
  explicit EnergyGate(float threshold) : threshold_(threshold) {}

  // sqrt(sum of squares, summed as f32 in frame order, / max(count, 1)); 0 for an empty frame.
  static float level(std::span<const float> frame);

  DetectorResult<FrameVerdict> process_frame(std::span<const float> frame) override;
  DetectorResult<bool> is_speech(std::span<const float> frame) override { return level(frame) > threshold_; }
  void reset() override {}
  std::optional<bool> last_raw_decision() const override { return std::nullopt; }

 private:
  float threshold_;
};

}  // namespace orvalo::audio_toolkit::vad
