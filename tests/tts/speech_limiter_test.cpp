/*
 * Drives the limiter over samples held in memory and compares the output with values worked out by
 * hand. The cases build their chain through one helper, which puts a vector source under the
 * limiter, and then pull the result sample by sample or in bulk. The gain in dB raises the input
 * first and the envelope then holds peaks at or under the ceiling, so the cases at 0 dB show the
 * envelope alone.
 */
#include "tts/speech_limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "support/sample_sources.h"

namespace orvalo::tts {
namespace {

using testing::drain;
using testing::VectorSource;

// When given, reads counts the samples taken from the source across all channels, which shows how
// far the limiter reads ahead.
std::unique_ptr<SpeechLimiter> limiter_over(std::vector<float> input, std::uint16_t channels, std::uint32_t rate,
                                            float gain_db, std::size_t* reads = nullptr) {
  return std::make_unique<SpeechLimiter>(std::make_unique<VectorSource>(std::move(input), channels, rate, true, reads),
                                         gain_db, channels, rate);
}

TEST(SpeechLimiter, FixedValuesAt24kHz) {
  auto l = limiter_over({}, 1, 24000, 9.5f);
  // 120 frames are 5 ms at 24 kHz, 9.5 dB is 10^(9.5 / 20) = 2.985, and the release is close to 1
  // / (0.08 × 24000) = 0.00052.
  EXPECT_EQ(l->look_ahead(), 120u);
  EXPECT_NEAR(l->input_gain(), 2.985f, 0.001f);
  EXPECT_NEAR(l->release(), 0.00052f, 0.00001f);
  EXPECT_NEAR(limiter_over({}, 1, 24000, 4.0f)->input_gain(), 1.585f, 0.001f);
  EXPECT_EQ(limiter_over({}, 0, 0, 0.0f)->look_ahead(), 1u) << "channels and rate count as at least 1";
}

TEST(SpeechLimiter, NoSampleExceedsTheCeilingOverLoudNoise) {
  for (std::uint16_t channels : {1, 2}) {
    // The fixed seed repeats the same noise on each run; at 9.5 dB a sample near 1 is raised to
    // about 2.98, far over the ceiling.
    std::mt19937 gen(42);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> input(48000 * channels);
    for (auto& s : input) s = d(gen);
    auto l = limiter_over(input, channels, 48000, 9.5f);
    const auto out = drain(*l);
    ASSERT_EQ(out.size(), input.size());
    float peak = 0.0f;
    for (float s : out) peak = std::max(peak, std::fabs(s));
    EXPECT_LE(peak, SpeechLimiter::kCeiling) << channels;
    EXPECT_GT(peak, 0.85f) << "loud noise is limited, not silenced";
  }
}

TEST(SpeechLimiter, QuietInputIsMultipliedByExactlyTheGain) {
  const auto input = testing::sine(300.0, 24000, 24000, 0.4f);  // 0.4 × 1.585 < 0.891
  auto l = limiter_over(input, 1, 24000, 4.0f);
  const auto out = drain(*l);
  ASSERT_EQ(out.size(), input.size());
  const float gain = l->input_gain();
  for (std::size_t i = 0; i < input.size(); ++i) ASSERT_EQ(out[i], input[i] * gain) << i;
}

TEST(SpeechLimiter, OneLoudFrameIsApproachedInAStraightLineAndReleasedOver80ms) {
  const std::uint32_t rate = 24000;
  const std::size_t loud = 2000;
  std::vector<float> input(rate, 0.1f);
  input[loud] = 1.0f;
  auto l = limiter_over(input, 1, rate, 0.0f);
  const auto out = drain(*l);
  ASSERT_EQ(out.size(), input.size());
  const std::size_t L = l->look_ahead();
  const auto envelope = [&](std::size_t i) { return out[i] / input[i]; };
  EXPECT_FLOAT_EQ(envelope(loud - L - 1), 1.0f) << "untouched before the look-ahead";
  for (std::size_t i = loud - L; i <= loud; ++i) {
    // The slope has L + 1 steps, so the first look-ahead frame has already dropped: 120 frames
    // before the peak the envelope is 0.891 + 0.109 × 120 / 121 = 0.9991.
    const float expected = 0.891f + (1.0f - 0.891f) * static_cast<float>(loud - i) / static_cast<float>(L + 1);
    ASSERT_NEAR(envelope(i), expected, 1e-5f) << i;
  }
  EXPECT_NEAR(out[loud], 0.891f, 1e-6f);
  // Release: 1 − 0.109 × (1 − α)^m, about 1 − 0.109 / e after 80 ms.
  const double alpha = l->release();
  for (std::size_t m : {1u, 10u, 500u, 1920u, 5000u}) {
    const double expected = 1.0 - (1.0 - 0.891) * std::pow(1.0 - alpha, static_cast<double>(m));
    ASSERT_NEAR(envelope(loud + m), expected, 2e-4) << m;
  }
  EXPECT_NEAR(envelope(loud + 1920), 1.0 - 0.109 / std::exp(1.0), 1e-3);
}

TEST(SpeechLimiter, AShortLastFrameIsPaddedWithZeros) {
  auto l = limiter_over({0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, 2, 24000, 0.0f);
  const auto out = drain(*l);
  EXPECT_EQ(out, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.0f}));
}

TEST(SpeechLimiter, AfterAResetOrSeekOutputStartsAfterLookAheadPlusOneFrames) {
  std::size_t reads = 0;
  auto l = limiter_over(std::vector<float>(24000 * 2, 0.1f), 2, 24000, 0.0f, &reads);
  ASSERT_TRUE(l->next());
  EXPECT_EQ(reads, (l->look_ahead() + 1) * 2);
  drain(*l, 1000);
  ASSERT_TRUE(l->try_seek(platform::SourceTime(0.5)));
  // Clears the count left by the first read and the drain, so that it shows the frames buffered
  // before the seek are not reused: 121 new frames of 2 samples, 242 in all.
  reads = 0;
  ASSERT_TRUE(l->next());
  EXPECT_EQ(reads, (l->look_ahead() + 1) * 2);
  // The envelope starts again at 1: right after a loud frame it would still be recovering.
  std::vector<float> input(100, 0.1f);
  input[0] = 1.0f;
  auto loud = limiter_over(input, 1, 1000, 0.0f);
  drain(*loud, 2);
  // 0.01 s at 1000 Hz is frame 10, a sample of 0.1; exactly 0.1 at the output needs an envelope of
  // exactly 1.
  ASSERT_TRUE(loud->try_seek(platform::SourceTime(0.01)));
  EXPECT_EQ(loud->next(), 0.1f);
}

}  // namespace
}  // namespace orvalo::tts
