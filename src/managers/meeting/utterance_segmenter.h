// Utterances of one meeting channel: a voice detector per channel (Silero with pre-roll and
// hang-over, or an energy gate when the model cannot be opened) and the segmenter that turns its
// decisions on 30 ms frames into utterances with start and end times in milliseconds of that
// channel's audio.
//
//   UtteranceSegmenter mic(open_meeting_vad(model_path));
//   if (auto u = mic.push_frame(frame)) send(std::move(*u));   // frame: exactly 480 samples
//   if (auto last = mic.finish()) send(std::move(*last));      // the channel's audio ended
//
// A segmenter belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio_toolkit/vad/detector.h"

namespace orvalo::managers::meeting {

inline constexpr std::size_t kFrameSamples = 480;             // 30 ms at 16 kHz
inline constexpr std::uint64_t kFrameMs = 30;
inline constexpr std::size_t kMinUtteranceSamples = 5760;     // 360 ms
inline constexpr std::size_t kMaxUtteranceSamples = 480000;   // 30 s
inline constexpr std::uint32_t kUtteranceSilenceFrames = 30;  // 900 ms
inline constexpr float kMeetingVadThreshold = 0.3f;
inline constexpr float kEnergyGateThreshold = 0.01f;

struct MeetingUtterance {
  std::vector<float> samples;  // 16 kHz mono
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  bool is_system = false;  // set by the channel's owner; the segmenter gives false
};

// The detector of one channel: Silero at `model` (threshold 0.3, pre-roll 15, hang-over 15, onset
// 1), else, when the path is an error, missing or fails to load, an energy gate at 0.01 with the
// warning "Silero VAD unavailable for meetings — using energy gate". Never fails.
std::unique_ptr<audio_toolkit::vad::VoiceDetector> open_meeting_vad(
    const std::expected<std::filesystem::path, std::string>& model);

class UtteranceSegmenter {
 public:
  explicit UtteranceSegmenter(std::unique_ptr<audio_toolkit::vad::VoiceDetector> detector);

  // One frame of 480 samples; a finished utterance or nothing. A detector error is logged
  // "Meeting VAD error: {}" and the frame counts as speech.
  std::optional<MeetingUtterance> push_frame(std::span<const float> frame);
  // At the end of the channel: the pending samples as a last utterance ending at frames x 30 ms
  // when there are at least 5,760 of them; fewer are dropped.
  std::optional<MeetingUtterance> finish();

  bool has_pending() const { return !pending_.empty(); }
  std::uint64_t frames() const { return frames_; }

 private:
  std::optional<MeetingUtterance> take(std::uint64_t end_ms);
  void append(std::span<const float> samples, std::uint64_t start_if_empty);

  std::vector<float> pending_;
  std::unique_ptr<audio_toolkit::vad::VoiceDetector> detector_;
  std::uint64_t start_ms_ = 0;
  std::uint64_t frames_ = 0;
  std::uint32_t silence_ = 0;
};

}  // namespace orvalo::managers::meeting
