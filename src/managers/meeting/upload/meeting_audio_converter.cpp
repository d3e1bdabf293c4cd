/*
 * Turns decoded buffers into file samples. push mixes to mono, feeds the resampler and adds to the
 * decoded length; its output and that of finish go through write_frame, which counts the samples
 * stored. finish derives its sample target from the decoded length, so it has to follow the last
 * push.
 */
#include "managers/meeting/upload/meeting_audio_converter.h"

#include <cmath>

#include "managers/meeting/wav_writer.h"

namespace orvalo::managers::meeting::upload {
namespace audio = ::orvalo::audio_toolkit::audio;

MeetingAudioConverter::MeetingAudioConverter(SampleWriter write, std::int64_t max_ms)
    : write_(std::move(write)), max_ms_(max_ms) {}

void MeetingAudioConverter::write_frame(std::span<const float> frame, std::optional<std::uint64_t> limit) {
  for (float sample : frame) {
    if (limit && written_ >= *limit) return;
    if (write_(to_file_sample(sample))) ++written_;
  }
}

std::expected<void, std::string> MeetingAudioConverter::push(const DecodedBuffer& buffer) {
  if (buffer.frames == 0 || buffer.channels == 0) return {};
  audio::downmix_to_mono(buffer.interleaved.first(buffer.frames * buffer.channels), buffer.channels, mono_);
  auto write_all = [this](std::span<const float> frame) { write_frame(frame, std::nullopt); };
  if (!resampler_ || rate_ != buffer.sample_rate) {
    if (resampler_) resampler_->finish(write_all);  // flush at the old rate: zero fill, nothing cut
    auto made = audio::FrameResampler::create(buffer.sample_rate);
    if (!made) return std::unexpected(std::string(code::kUnreadable));
    resampler_.emplace(std::move(*made));
    rate_ = buffer.sample_rate;
  }
  resampler_->push(mono_, write_all);
  decoded_ms_ += static_cast<double>(buffer.frames) * 1000.0 / static_cast<double>(buffer.sample_rate);
  // Tested after the buffer is written, so the one that crosses the limit is already in the
  // output. With a limit of 1000 ms, 1000.9 passes and 1001 fails.
  if (static_cast<std::int64_t>(std::trunc(decoded_ms_)) > max_ms_) return std::unexpected(std::string(code::kTooLong));
  return {};
}

void MeetingAudioConverter::finish() {
  if (!resampler_) return;
  // 16 samples per millisecond: 1024 frames at 44100 Hz last 23.22 ms, giving a target of 372.
  const auto target = static_cast<std::uint64_t>(std::llround(decoded_ms_ * 16.0));
  resampler_->finish([this, target](std::span<const float> frame) { write_frame(frame, target); });
}

std::int64_t MeetingAudioConverter::duration_ms() const { return std::llround(decoded_ms_); }

}  // namespace orvalo::managers::meeting::upload
