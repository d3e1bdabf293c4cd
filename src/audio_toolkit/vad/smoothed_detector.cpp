/*
 * Smooths another detector's decisions with a two-state machine. Each frame is first stored in the
 * ring, then judged by the inner detector, and the result moves the onset or hangover counter.
 * Frames must arrive once each and in order, because counters and pre-roll both build on the
 * previous calls.
 */
#include "audio_toolkit/vad/smoothed_detector.h"

#include "core/expected.h"

namespace orvalo::audio_toolkit::vad {

namespace {
constexpr std::size_t kTypicalFrame = 480;  // 30 ms at 16 kHz: sized once so onsets never allocate
}  // namespace

// The extra slot holds the current frame, so the ring has at least one slot even with no pre-roll
// and the modulo never divides by zero.
SmoothedDetector::SmoothedDetector(std::unique_ptr<VoiceDetector> inner, SmoothingParams params)
    : history_(params.pre_roll_frames + 1),
      inner_(std::move(inner)),
      pre_roll_frames_(params.pre_roll_frames),
      hangover_frames_(params.hangover_frames),
      onset_frames_(params.onset_frames) {
  output_.reserve(history_.size() * kTypicalFrame);
}

void SmoothedDetector::remember(std::span<const float> frame) {
  std::size_t slot;
  if (history_count_ == history_.size()) {  // full: the oldest frame's buffer takes the new one
    slot = history_head_;
    history_head_ = (history_head_ + 1) % history_.size();
  } else {
    slot = (history_head_ + history_count_) % history_.size();
    ++history_count_;
  }
  history_[slot].assign(frame.begin(), frame.end());
}

DetectorResult<FrameVerdict> SmoothedDetector::process_frame(std::span<const float> frame) {
  // Must precede the decision: at an onset the pre-roll copy below takes the current frame from
  // the ring too.
  remember(frame);
  bool raw = ORVALO_TRY(inner_->is_speech(frame));
  last_raw_ = raw;

  if (in_speech_) {
    if (raw) {
      hangover_left_ = hangover_frames_;
      return FrameVerdict::speech(frame);
    }
    // With hangover_frames = 2, three raw noise frames after speech give speech, speech, noise. A
    // raw speech frame in between refills the count.
    if (hangover_left_ == 0) {
      in_speech_ = false;
      return FrameVerdict::noise();
    }
    --hangover_left_;
    return FrameVerdict::speech(frame);
  }

  if (!raw) {
    // One noise frame restarts the count, so onset frames must be consecutive.
    onset_count_ = 0;
    return FrameVerdict::noise();
  }
  ++onset_count_;
  // An onset_frames of 0 acts like 1: the first raw speech frame already passes.
  if (onset_count_ < onset_frames_) return FrameVerdict::noise();
  in_speech_ = true;
  hangover_left_ = hangover_frames_;
  onset_count_ = 0;
  output_.clear();
  for (std::size_t i = 0; i < history_count_; ++i) {
    const auto& past = history_[(history_head_ + i) % history_.size()];
    output_.insert(output_.end(), past.begin(), past.end());
  }
  return FrameVerdict::speech(output_);
}

// Runs the full smoothing step, so calling this and process_frame for the same frame would count
// it twice.
DetectorResult<bool> SmoothedDetector::is_speech(std::span<const float> frame) {
  auto verdict = ORVALO_TRY(process_frame(frame));
  return verdict.is_speech();
}

void SmoothedDetector::reset() {
  history_head_ = 0;
  history_count_ = 0;
  output_.clear();
  hangover_left_ = 0;
  onset_count_ = 0;
  in_speech_ = false;
  last_raw_ = false;
}

}  // namespace orvalo::audio_toolkit::vad
