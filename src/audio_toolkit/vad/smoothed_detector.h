// SmoothedDetector: pre-roll, onset and hangover around any other detector.
//
// Speech begins once `onset_frames` consecutive frames are raw speech; that frame's verdict
// carries the pre-roll (up to `pre_roll_frames` earlier frames, oldest first, then the frame).
// After speech, `hangover_frames` further non-speech frames still count as speech. Errors of the
// inner detector come back unchanged and leave the smoothing state as it was (the frame is kept
// in the pre-roll history). reset() forgets history and state but does not reset the inner
// detector.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "audio_toolkit/vad/detector.h"

namespace orvalo::audio_toolkit::vad {

struct SmoothingParams {
  std::size_t pre_roll_frames = 15;
  std::size_t hangover_frames = 15;
  std::size_t onset_frames = 1;
};

class SmoothedDetector final : public VoiceDetector {
 public:
  SmoothedDetector(std::unique_ptr<VoiceDetector> inner, SmoothingParams params);

  DetectorResult<FrameVerdict> process_frame(std::span<const float> frame) override;
  DetectorResult<bool> is_speech(std::span<const float> frame) override;
  void reset() override;
  // The inner decision for the last frame processed without error; false after creation or reset.
  std::optional<bool> last_raw_decision() const override { return last_raw_; }

  bool in_speech() const { return in_speech_; }
  VoiceDetector& inner() { return *inner_; }

 private:
  void remember(std::span<const float> frame);

  // History of the last pre_roll_frames + 1 frames as a ring of reused buffers: `history_[
  // (history_head_ + i) % size]` is the i-th oldest of `history_count_` frames.
  std::vector<std::vector<float>> history_;
  std::size_t history_head_ = 0;
  std::size_t history_count_ = 0;
  std::vector<float> output_;  // pre-roll and onset frame, rebuilt at each onset
  std::unique_ptr<VoiceDetector> inner_;
  std::size_t pre_roll_frames_;
  std::size_t hangover_frames_;
  std::size_t onset_frames_;
  std::size_t hangover_left_ = 0;
  std::size_t onset_count_ = 0;
  bool in_speech_ = false;
  bool last_raw_ = false;
};

}  // namespace orvalo::audio_toolkit::vad
