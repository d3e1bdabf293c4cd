/*
 * Checks the level meter through its public calls: where its bands lie, when `feed()` answers,
 * which levels silence and a tone give, and what `reset()` clears. The meter keeps pending samples
 * and noise floors between calls, so the order of feeds within a test matters. Expected bins and
 * bands follow from the sample rate and window length passed to the constructor, and `tone()`
 * supplies the sine input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "audio_toolkit/audio/visualizer.h"

namespace orvalo::audio_toolkit::audio {
namespace {

std::vector<float> tone(float freq, std::uint32_t rate, std::size_t count, float amplitude = 0.5f) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = amplitude * std::sin(2.0f * std::numbers::pi_v<float> * freq * static_cast<float>(i) / rate);
  }
  return out;
}

TEST(AudioVisualizer, BandLayoutCrowdsTowardsLowFrequencies) {
  AudioVisualizer v(24000, 2048, 80.0f, 8000.0f);
  // Bins are 24000 / 2048, about 11.7 Hz, apart and the end is exclusive: 80 Hz falls at 6.8,
  // hence 6.
  EXPECT_EQ(v.band_bins(0), (std::pair<std::size_t, std::size_t>{6, 9}));
  EXPECT_EQ(v.band_bins(5), (std::pair<std::size_t, std::size_t>{72, 101}));
  EXPECT_EQ(v.band_bins(15), (std::pair<std::size_t, std::size_t>{600, 682}));
  // The recording meter at 16 kHz: every band has at least one bin.
  AudioVisualizer r(16000, 512, 120.0f, 6000.0f);
  for (std::size_t b = 0; b < AudioVisualizer::kBands; ++b) EXPECT_LT(r.band_bins(b).first, r.band_bins(b).second);
}

TEST(AudioVisualizer, AnswersOnlyWhenAWindowCompletes) {
  AudioVisualizer v(16000, 512, 120.0f, 6000.0f);
  const std::vector<float> part(511, 0.1f);
  EXPECT_FALSE(v.feed(part).has_value());
  EXPECT_TRUE(v.feed(std::vector<float>(1, 0.1f)).has_value());
  EXPECT_FALSE(v.feed(std::vector<float>(100, 0.1f)).has_value());
}

TEST(AudioVisualizer, SilenceGivesZeroAndAToneLightsItsBand) {
  AudioVisualizer v(24000, 2048, 80.0f, 8000.0f);
  auto silent = v.feed(std::vector<float>(2048, 0.0f));
  ASSERT_TRUE(silent.has_value());
  for (float level : *silent) EXPECT_EQ(level, 0.0f);

  auto lit = v.feed(tone(1000.0f, 24000, 2048 * 3));
  ASSERT_TRUE(lit.has_value());
  const auto loudest = std::max_element(lit->begin(), lit->end()) - lit->begin();
  // 1000 Hz lies at bin 85.3, inside the 72 to 101 of band 5.
  EXPECT_EQ(loudest, 5);
  EXPECT_GT((*lit)[5], 0.3f);
  EXPECT_LT((*lit)[12], 0.1f);
  for (float level : *lit) {
    EXPECT_GE(level, 0.0f);
    EXPECT_LE(level, 1.0f);
  }
}

TEST(AudioVisualizer, ResetRestoresTheNoiseFloorsAndDropsPendingSamples) {
  const auto signal = tone(440.0f, 16000, 512 * 20, 0.2f);
  AudioVisualizer fresh(16000, 512, 120.0f, 6000.0f);
  const auto first = fresh.feed(std::span(signal).first(512));

  AudioVisualizer used(16000, 512, 120.0f, 6000.0f);
  used.feed(signal);                                  // floors move up towards the tone
  // Were these 300 samples to survive the reset, the next 212 would complete a window with them
  // and the levels would differ from the fresh meter's.
  used.feed(std::vector<float>(300, 0.9f));           // pending, never analysed
  used.reset();
  const auto again = used.feed(std::span(signal).first(512));
  ASSERT_TRUE(first && again);
  for (std::size_t b = 0; b < AudioVisualizer::kBands; ++b) EXPECT_FLOAT_EQ((*first)[b], (*again)[b]);
}

}  // namespace
}  // namespace orvalo::audio_toolkit::audio
