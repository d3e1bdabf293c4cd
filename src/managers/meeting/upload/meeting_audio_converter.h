// Decoded buffers of any rate and channel count in, 16 kHz mono 16-bit samples out, the way an
// imported recording becomes meeting.wav: each buffer is mixed to mono (the mean of its channels),
// resampled by one FrameResampler per input rate (a change of rate flushes the old one with zero
// fill, nothing cut), and every completed 480-sample frame is written at once. The decoded length
// is counted in milliseconds; the tail written at the end is cut so that the samples written come
// to round(decoded ms x 16).
//
//   MeetingAudioConverter converter([&](std::int16_t s) { return writer.write_sample(s).has_value(); });
//   for (each decoded buffer) ORVALO_TRY_VOID(converter.push(buffer));    // "upload_too_long"
//   converter.finish();
//   std::int64_t duration_ms = converter.duration_ms();
//
// Memory stays flat: only the resampler's block and frame and the mono buffer are kept. One thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio_toolkit/audio/resampler.h"
#include "managers/meeting/upload/recording_decoder.h"

namespace orvalo::managers::meeting::upload {

class MeetingAudioConverter {
 public:
  // Writes one file sample; false when it could not be written (it is then left out, not counted).
  using SampleWriter = std::function<bool(std::int16_t)>;

  explicit MeetingAudioConverter(SampleWriter write, std::int64_t max_ms = kMaxRecordingMs);

  // Mixes, resamples and writes `buffer`, then adds its length. Fails with "upload_too_long" once
  // the decoded length, its fraction dropped, passes `max_ms`.
  std::expected<void, std::string> push(const DecodedBuffer& buffer);

  // The end of the stream: the resampler's partial block and the partial frame, zero-filled, cut
  // at round(decoded ms x 16) samples written in all.
  void finish();

  double decoded_ms() const { return decoded_ms_; }
  // The decoded length to the nearest millisecond (halves away from zero).
  std::int64_t duration_ms() const;
  std::uint64_t samples_written() const { return written_; }

 private:
  void write_frame(std::span<const float> frame, std::optional<std::uint64_t> limit);

  SampleWriter write_;
  std::int64_t max_ms_;
  std::optional<audio_toolkit::audio::FrameResampler> resampler_;
  std::uint32_t rate_ = 0;
  std::vector<float> mono_;
  double decoded_ms_ = 0.0;
  std::uint64_t written_ = 0;
};

}  // namespace orvalo::managers::meeting::upload
