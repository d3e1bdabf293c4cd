// SpeechLimiter: the loudness stage of speech playback. A sample source that raises its inner
// source by a fixed gain and keeps every output sample within ±0.891 (about −1 dBFS) with a
// look-ahead peak limiter: L = 5 ms of frames are held back, the gain falls along a straight line
// over the L + 1 frames before a loud frame and recovers with an 80 ms one-pole release.
//
//   tts::SpeechLimiter limiter(std::move(stretch), 9.5f, channels, rate);   // WAV speech: 9.5 dB
//   while (auto s = limiter.next()) ...
//
// Quiet input (every gained sample within the ceiling) leaves multiplied by exactly the gain once
// the envelope is back at 1. A seek of the chain seeks the inner source and then resets the
// limiter (empty queues, envelope 1). One thread pulls it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sample_source.h"

namespace orvalo::tts {

class SpeechLimiter final : public platform::SampleSource {
 public:
  static constexpr float kCeiling = 0.891f;

  SpeechLimiter(std::unique_ptr<platform::SampleSource> inner, float gain_db, std::uint16_t channels,
                std::uint32_t sample_rate);

  std::optional<float> next() override;
  std::uint16_t channels() const override { return channels_; }
  std::uint32_t sample_rate() const override { return inner_->sample_rate(); }
  // Seeks the inner source; on success resets the limiter.
  std::expected<void, std::string> try_seek(platform::SourceTime t) override;

  // Empties the queues; the envelope starts again at 1.
  void reset();

  std::uint32_t look_ahead() const { return look_ahead_; }
  float input_gain() const { return gain_; }
  float release() const { return release_; }

 private:
  void fill();

  std::unique_ptr<platform::SampleSource> inner_;
  std::uint16_t channels_;
  std::uint32_t rate_;
  float gain_;
  std::uint32_t look_ahead_;
  float release_;

  // Rings of L + 1 frames: the gained samples waiting to leave and one target gain per frame.
  std::vector<float> samples_;
  std::vector<float> gains_;
  std::size_t head_ = 0;    // frame index of the oldest queued frame in the rings
  std::size_t queued_ = 0;  // frames queued
  std::vector<float> out_;  // the frame leaving now
  std::size_t out_next_ = 0;
  float envelope_ = 1.0f;
  bool ended_ = false;
};

}  // namespace orvalo::tts
