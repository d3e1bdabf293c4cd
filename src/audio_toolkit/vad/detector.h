// The frame detectors of the application: one verdict (speech or noise) per 16 kHz frame.
//
//   auto silero = SileroVad::create(model_path, 0.3f);                    // DetectorError text
//   SmoothedDetector detector(std::make_unique<SileroVad>(std::move(*silero)),
//                             {.pre_roll_frames = 15, .hangover_frames = 15, .onset_frames = 1});
//   detector.reset();                                                      // at a recording's start
//   auto verdict = detector.process_frame(frame);                          // frame: 480 samples
//   if (verdict && verdict->is_speech()) keep(verdict->samples);           // valid until the next call
//   std::optional<bool> raw = detector.last_raw_decision();                // the model's own decision
//
// Detectors: SileroVad (silero_vad.h, the model plus a probability threshold), EnergyGate
// (energy_gate.h, RMS level threshold) and SmoothedDetector (smoothed_detector.h, pre-roll,
// onset and hangover around any other detector). None is synchronised: one thread at a time
// (owners keep a detector behind their own mutex). Errors are one display text; every text is
// in errors.h.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>

namespace orvalo::audio_toolkit::vad {

struct DetectorError {
  std::string message;
};
template <typename T>
using DetectorResult = std::expected<T, DetectorError>;

// The result of one frame: Speech with a borrowed run of samples (valid until the next call on
// the same detector; at a smoothed onset it spans the pre-roll too), or Noise.
struct FrameVerdict {
  enum class Kind { Noise, Speech };
  Kind kind = Kind::Noise;
  std::span<const float> samples;

  static FrameVerdict speech(std::span<const float> samples) { return {Kind::Speech, samples}; }
  static FrameVerdict noise() { return {Kind::Noise, {}}; }
  bool is_speech() const { return kind == Kind::Speech; }
};

class VoiceDetector {
 public:
  virtual ~VoiceDetector() = default;
  // The verdict for one frame, or the detector's error.
  virtual DetectorResult<FrameVerdict> process_frame(std::span<const float> frame) = 0;
  // Whether the frame is speech, or the detector's error.
  virtual DetectorResult<bool> is_speech(std::span<const float> frame) = 0;
  // Forgets per-take state (a no-op for detectors that keep none).
  virtual void reset() = 0;
  // The unsmoothed decision for the last frame; none for detectors that keep no separate one.
  virtual std::optional<bool> last_raw_decision() const = 0;
};

}  // namespace orvalo::audio_toolkit::vad
