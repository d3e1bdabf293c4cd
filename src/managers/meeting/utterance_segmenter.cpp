#include "managers/meeting/utterance_segmenter.h"

#include <system_error>

#include "audio_toolkit/vad/energy_gate.h"
#include "audio_toolkit/vad/silero_vad.h"
#include "audio_toolkit/vad/smoothed_detector.h"
#include "logging/log.h"

namespace orvalo::managers::meeting {

namespace vad = ::orvalo::audio_toolkit::vad;

namespace {
constexpr const char* kTarget = "orvalo_app_lib::managers::meeting";
}

std::unique_ptr<vad::VoiceDetector> open_meeting_vad(const std::expected<std::filesystem::path, std::string>& model) {
  if (model) {
    std::error_code ec;
    if (std::filesystem::exists(*model, ec)) {
      if (auto silero = vad::SileroVad::create(*model, kMeetingVadThreshold)) {
        return std::make_unique<vad::SmoothedDetector>(std::make_unique<vad::SileroVad>(std::move(*silero)),
                                                       vad::SmoothingParams{15, 15, 1});
      }
    }
  }
  logging::warn(kTarget, "Silero VAD unavailable for meetings — using energy gate");
  return std::make_unique<vad::EnergyGate>(kEnergyGateThreshold);
}

UtteranceSegmenter::UtteranceSegmenter(std::unique_ptr<vad::VoiceDetector> detector)
    : detector_(std::move(detector)) {}

void UtteranceSegmenter::append(std::span<const float> samples, std::uint64_t start_if_empty) {
  if (pending_.empty()) start_ms_ = start_if_empty;
  pending_.insert(pending_.end(), samples.begin(), samples.end());
}

std::optional<MeetingUtterance> UtteranceSegmenter::take(std::uint64_t end_ms) {
  MeetingUtterance u{std::move(pending_), start_ms_, end_ms, false};
  pending_ = {};
  silence_ = 0;
  return u;
}

std::optional<MeetingUtterance> UtteranceSegmenter::push_frame(std::span<const float> frame) {
  frames_ += 1;
  const std::uint64_t end = frames_ * kFrameMs;
  auto verdict = detector_->process_frame(frame);
  if (!verdict) {
    logging::warn(kTarget, "Meeting VAD error: {}", verdict.error().message);
    append(frame, end - kFrameMs);
    // The 30-second cut holds for every append, so a failing detector cannot grow one
    // utterance without bound.
    if (pending_.size() >= kMaxUtteranceSamples) return take(end);
    return std::nullopt;
  }
  if (verdict->is_speech()) {
    const std::uint64_t back = verdict->samples.size() * 1000 / 16000;
    append(verdict->samples, end > back ? end - back : 0);
    silence_ = 0;
    if (pending_.size() >= kMaxUtteranceSamples) return take(end);
    return std::nullopt;
  }
  if (pending_.empty()) return std::nullopt;
  silence_ += 1;
  if (silence_ < kUtteranceSilenceFrames) return std::nullopt;
  silence_ = 0;
  if (pending_.size() >= kMinUtteranceSamples) return take(end);
  pending_.clear();
  return std::nullopt;
}

std::optional<MeetingUtterance> UtteranceSegmenter::finish() {
  if (pending_.size() < kMinUtteranceSamples) {
    pending_.clear();
    return std::nullopt;
  }
  return take(frames_ * kFrameMs);
}

}  // namespace orvalo::managers::meeting
