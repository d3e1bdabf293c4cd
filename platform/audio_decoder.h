// MP3 and WAV audio held in memory, decoded with FFmpeg (opened on first use, ffmpeg_library.h)
// into interleaved 32-bit float samples at the stream's own rate and channel count.
//
//   auto decoder = platform::AudioDecoder::open(std::move(bytes));   // the format from the content
//   if (!decoder) return std::unexpected(decoder.error());            // the library's text
//   while (auto s = (*decoder)->next()) ...
//   (*decoder)->try_seek(1.5s);     // the next sample is the first of the frame at 1.5 s
//
// Only the MP3 and WAV demuxers and their decoders (MP3, PCM) are used; any other content fails
// to open. Not shared between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/sample_source.h"

namespace orvalo::platform {

class AudioDecoder final : public SampleSource {
 public:
  // Opens `bytes` (the decoder keeps them). Fails with a text when FFmpeg cannot be loaded, the
  // content is neither MP3 nor WAV, it has no audio stream or its decoder cannot start.
  static std::expected<std::unique_ptr<AudioDecoder>, std::string> open(std::vector<std::uint8_t> bytes);

  ~AudioDecoder() override;
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;

  std::optional<float> next() override;
  std::uint16_t channels() const override;
  std::uint32_t sample_rate() const override;
  // Fails with the library's text when the stream cannot seek.
  std::expected<void, std::string> try_seek(SourceTime t) override;

  struct State;

 private:
  explicit AudioDecoder(std::unique_ptr<State> state);
  bool decode_more();

  std::unique_ptr<State> state_;
};

}  // namespace orvalo::platform
