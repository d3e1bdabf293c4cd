/*
 * Turns the model's probability for a frame into a yes or no, and its failures into display texts.
 * process_frame relies on is_speech for the decision, so each call to either runs the model once
 * and moves its recurrent state on.
 */
#include "audio_toolkit/vad/silero_vad.h"

#include "audio_toolkit/vad/errors.h"
#include "core/expected.h"

namespace orvalo::audio_toolkit::vad {

DetectorResult<SileroVad> SileroVad::create(const std::filesystem::path& model_path, float threshold) {
  auto model = voice_activity::VadModel::create(model_path, kSampleRate);
  if (!model) return std::unexpected(DetectorError{texts::create_failed(model.error().message)});
  return SileroVad(std::move(*model), threshold);
}

DetectorResult<bool> SileroVad::is_speech(std::span<const float> frame) {
  // Checked before compute, so a frame of the wrong size never reaches the model.
  if (frame.size() != voice_activity::kFrameSamples)
    return std::unexpected(DetectorError{texts::wrong_frame_length(voice_activity::kFrameSamples, frame.size())});
  auto probability = model_.compute(frame);
  if (!probability) return std::unexpected(DetectorError{texts::silero_error(probability.error().message)});
  return *probability > threshold_;  // false for NaN
}

DetectorResult<FrameVerdict> SileroVad::process_frame(std::span<const float> frame) {
  bool speech = ORVALO_TRY(is_speech(frame));
  // The verdict borrows the caller's buffer; no samples are copied.
  return speech ? FrameVerdict::speech(frame) : FrameVerdict::noise();
}

}  // namespace orvalo::audio_toolkit::vad
