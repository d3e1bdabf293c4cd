/*
 * Compares a frame's RMS level with a fixed threshold and lends the caller's own samples back as
 * the speech verdict.
 */
#include "audio_toolkit/vad/energy_gate.h"

#include <algorithm>
#include <cmath>

namespace orvalo::audio_toolkit::vad {

float EnergyGate::level(std::span<const float> frame) {
  float sum = 0.0f;
  for (float s : frame) sum += s * s;
  // Without the minimum of 1, an empty frame would compute 0/0, which is NaN.
  return std::sqrt(sum / static_cast<float>(std::max<std::size_t>(frame.size(), 1)));
}

DetectorResult<FrameVerdict> EnergyGate::process_frame(std::span<const float> frame) {
  return level(frame) > threshold_ ? FrameVerdict::speech(frame) : FrameVerdict::noise();
}

}  // namespace orvalo::audio_toolkit::vad
