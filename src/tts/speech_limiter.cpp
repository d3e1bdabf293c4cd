/*
 * Each next() call hands out one sample of the current frame; when that frame is used up, fill()
 * tops up the rings, the smallest gain demanded by the queued frames moves the envelope, and the
 * oldest frame leaves. Once the source ends, the queued frames still drain before next() reports
 * the end.
 */
#include "tts/speech_limiter.h"

#include <algorithm>
#include <cmath>

namespace orvalo::tts {

// At 24000 Hz the look-ahead is 120 frames and the rings hold 121; 9.5 dB is a factor of about
// 2.985. Raising channels, rate and look-ahead to at least 1 keeps the ring sizes and divisors
// above zero.
SpeechLimiter::SpeechLimiter(std::unique_ptr<platform::SampleSource> inner, float gain_db, std::uint16_t channels,
                             std::uint32_t sample_rate)
    : inner_(std::move(inner)),
      channels_(std::max<std::uint16_t>(channels, 1)),
      rate_(std::max<std::uint32_t>(sample_rate, 1)),
      gain_(static_cast<float>(std::pow(10.0, static_cast<double>(gain_db) / 20.0))),
      look_ahead_(std::max<std::uint32_t>(static_cast<std::uint32_t>(static_cast<float>(rate_) * 5.0f / 1000.0f), 1)),
      release_(static_cast<float>(1.0 - std::exp(-1.0 / (static_cast<double>(rate_) * 80.0 / 1000.0)))) {
  gains_.resize(look_ahead_ + 1);
  samples_.resize(static_cast<std::size_t>(look_ahead_ + 1) * channels_);
  out_.reserve(channels_);
}

void SpeechLimiter::reset() {
  head_ = 0;
  queued_ = 0;
  out_.clear();
  out_next_ = 0;
  envelope_ = 1.0f;
  ended_ = false;
}

void SpeechLimiter::fill() {
  const std::size_t slots = gains_.size();
  while (!ended_ && queued_ <= look_ahead_) {
    const std::size_t slot = (head_ + queued_) % slots;
    float* frame = samples_.data() + slot * channels_;
    float peak = 0.0f;
    for (std::uint16_t c = 0; c < channels_; ++c) {
      float y = 0.0f;
      if (!ended_) {
        auto x = inner_->next();
        if (!x) {
          // If the source ends inside a frame, the remaining channels become zeros and the frame
          // is still queued.
          ended_ = true;
          if (c == 0) return;  // ended on a frame boundary: nothing to queue
        } else {
          y = *x * gain_;
        }
      }
      frame[c] = y;
      peak = std::max(peak, std::fabs(y));
    }
    gains_[slot] = peak > kCeiling ? kCeiling / peak : 1.0f;
    ++queued_;
  }
}

std::optional<float> SpeechLimiter::next() {
  if (out_next_ < out_.size()) return out_[out_next_++];
  fill();
  if (queued_ == 0) return std::nullopt;
  const std::size_t slots = gains_.size();
  const float span = static_cast<float>(look_ahead_ + 1);
  float required = 1.0f;
  // A frame's demand tightens as it nears the head. With a look-ahead of 120 and a target of 0.5,
  // it asks for about 0.996 at i = 120 and exactly 0.5 at i = 0.
  for (std::size_t i = 0; i < queued_; ++i) {
    const float g = gains_[(head_ + i) % slots];
    required = std::min(required, g + (1.0f - g) * static_cast<float>(i) / span);
  }
  // Recovery is gradual, but a drop to the required gain is immediate.
  envelope_ = std::min(envelope_ + (1.0f - envelope_) * release_, required);
  const float* frame = samples_.data() + head_ * channels_;
  out_.resize(channels_);
  // The envelope brings a loud frame to the ceiling up to a rounding step of the float product;
  // the clamp keeps that step from poking above it.
  for (std::uint16_t c = 0; c < channels_; ++c) out_[c] = std::clamp(frame[c] * envelope_, -kCeiling, kCeiling);
  out_next_ = 0;
  head_ = (head_ + 1) % slots;
  --queued_;
  return out_[out_next_++];
}

std::expected<void, std::string> SpeechLimiter::try_seek(platform::SourceTime t) {
  // The inner seek comes first, so a refused seek leaves the queued audio and envelope untouched.
  if (auto sought = inner_->try_seek(t); !sought) return sought;
  reset();
  return {};
}

}  // namespace orvalo::tts
