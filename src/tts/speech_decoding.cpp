/*
 * Opens speech bytes through the platform decoder, and wraps a source so that its opening samples
 * are read and thrown away inside the first next() call rather than when the wrapper is built.
 */
#include "tts/speech_decoding.h"

#include "platform/audio_decoder.h"

namespace orvalo::tts {
namespace {

class SkipStart final : public platform::SampleSource {
 public:
  // Dividing by 1000 before multiplying by the channel count keeps the skip on a frame boundary:
  // 10 ms at 22050 Hz stereo is 220 frames, so 440 samples. inner_ must stay declared before
  // to_skip_, because this initializer reads it.
  SkipStart(std::unique_ptr<platform::SampleSource> inner, std::chrono::milliseconds skip)
      : inner_(std::move(inner)),
        to_skip_(static_cast<std::uint64_t>(skip.count()) * inner_->sample_rate() / 1000 * inner_->channels()) {}

  std::optional<float> next() override {
    for (; to_skip_ > 0; --to_skip_) {
      if (!inner_->next()) {
        to_skip_ = 0;
        return std::nullopt;
      }
    }
    return inner_->next();
  }
  std::uint16_t channels() const override { return inner_->channels(); }
  std::uint32_t sample_rate() const override { return inner_->sample_rate(); }
  std::expected<void, std::string> try_seek(platform::SourceTime t) override {
    auto sought = inner_->try_seek(t);
    // A failed seek leaves the pending skip in place.
    if (sought) to_skip_ = 0;
    return sought;
  }

 private:
  std::unique_ptr<platform::SampleSource> inner_;
  std::uint64_t to_skip_;
};

}  // namespace

DecodeAudio default_speech_decoder() {
  return [](std::vector<std::uint8_t> bytes) -> std::expected<std::unique_ptr<platform::SampleSource>, std::string> {
    auto decoder = platform::AudioDecoder::open(std::move(bytes));
    if (!decoder) return std::unexpected(decoder.error());
    return std::unique_ptr<platform::SampleSource>(std::move(*decoder));
  };
}

std::unique_ptr<platform::SampleSource> skip_start(std::unique_ptr<platform::SampleSource> inner,
                                                   std::chrono::milliseconds skip) {
  return std::make_unique<SkipStart>(std::move(inner), skip);
}

}  // namespace orvalo::tts
