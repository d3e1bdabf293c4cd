// FrameResampler: frame counts and contents across capture rates, partial frames and flushes;
// the converter's pass band and stop band; the mono downmix.
#include "audio_toolkit/audio/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <string>
#include <vector>

namespace orvalo::audio_toolkit::audio {
namespace {

constexpr std::size_t kFinish = SIZE_MAX;  // an op that calls finish() instead of push()

struct Case {
  const char* name;
  uint32_t rate;
  std::vector<std::size_t> ops;     // push of that many samples, or kFinish
  std::vector<std::size_t> frames;  // frames emitted by each op
};

TEST(FrameResampler, FrameCountsFollowRatesPartialFramesAndFlushes) {
  const Case cases[] = {
      {"16k regroups 1000 into two frames, finish pads the rest", 16000, {1000, kFinish}, {2, 1}},
      {"16k one exact frame", 16000, {480}, {1}},
      {"16k empty push and empty finish", 16000, {kFinish, 0, kFinish}, {0, 0, 0}},
      {"16k second finish emits nothing", 16000, {10, kFinish, kFinish}, {0, 1, 0}},
      {"16k small pushes fill a frame on the 480th sample", 16000, {479, 1, 479, 2}, {0, 1, 0, 1}},
      {"48k first block short of 1026, second gives 342 samples", 48000, {1024, 1024, 1024, 1024}, {0, 0, 1, 1}},
      {"48k empty push changes nothing", 48000, {1024, 0, 1024, 0, 1024}, {0, 0, 0, 0, 1}},
      // finish pads only the input buffer; what the converter saved stays there.
      {"48k finish after whole blocks has nothing to flush", 48000, {1024, kFinish}, {0, 0}},
      {"48k finish converts a padded partial block and pads the frame", 48000, {1024, 1000, kFinish, kFinish}, {0, 0, 1, 0}},
      {"48k finish of a lone partial block fills no FFT block", 48000, {1000, kFinish}, {0, 0}},
      {"48k a block pushed in pieces", 48000, {1, 1000, 23, 1024, 1024}, {0, 0, 0, 0, 1}},
      {"44.1k every completed FFT block is one frame", 44100, {1024, 1024, 1024, 1024, 1024, 1024}, {0, 1, 1, 1, 0, 1}},
      {"44.1k finish with one block done", 44100, {2048, kFinish}, {1, 0}},
      {"44.1k finish completing a block", 44100, {1024, 200, kFinish}, {0, 0, 1}},
      {"8k upsampling doubles", 8000, {1024, 1024}, {4, 4}},
      {"96k one block of 1026 per 171 samples", 96000, {1024, 1024, 1024, 1024}, {0, 0, 0, 1}},
      {"96k after six blocks", 96000, {6144}, {1}},
      {"22.05k", 22050, {1024, 1024}, {0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto resampler = FrameResampler::create(c.rate);
    ASSERT_TRUE(resampler);
    EXPECT_EQ(resampler->converts(), c.rate != 16000);
    ASSERT_EQ(c.ops.size(), c.frames.size());
    for (std::size_t i = 0; i < c.ops.size(); ++i) {
      std::size_t emitted = 0;
      auto count = [&](std::span<const float> frame) {
        EXPECT_EQ(frame.size(), 480u);
        ++emitted;
      };
      if (c.ops[i] == kFinish) {
        resampler->finish(count);
      } else {
        std::vector<float> block(c.ops[i], 0.25f);
        resampler->push(block, count);
      }
      EXPECT_EQ(emitted, c.frames[i]) << c.name << ", op " << i;
    }
  }
}

std::vector<std::vector<float>> collect(FrameResampler& r, std::span<const float> block, bool finish) {
  std::vector<std::vector<float>> frames;
  auto keep = [&](std::span<const float> f) { frames.emplace_back(f.begin(), f.end()); };
  r.push(block, keep);
  if (finish) r.finish(keep);
  return frames;
}

TEST(FrameResampler, At16kHzFramesAreTheSamplesUnchangedAndFinishPadsWithZeros) {
  auto r = FrameResampler::create(16000);
  ASSERT_TRUE(r);
  std::vector<float> ramp(1000);
  std::iota(ramp.begin(), ramp.end(), 0.0f);
  auto frames = collect(*r, ramp, true);
  ASSERT_EQ(frames.size(), 3u);
  for (std::size_t i = 0; i < 480; ++i) {
    ASSERT_EQ(frames[0][i], static_cast<float>(i));
    ASSERT_EQ(frames[1][i], static_cast<float>(480 + i));
    ASSERT_EQ(frames[2][i], i < 40 ? static_cast<float>(960 + i) : 0.0f);
  }
  // After the flush, nothing pushed earlier comes back.
  std::vector<float> twos(480, 2.0f);
  frames = collect(*r, twos, false);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], twos);
}

TEST(FrameResampler, AfterFinishAConvertingResamplerStartsFromEmptyBuffers) {
  auto r = FrameResampler::create(48000);
  ASSERT_TRUE(r);
  std::vector<float> tone(1024 * 3);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2 * std::numbers::pi * 440.0 * i / 48000.0);
  std::size_t first = 0;
  r->push(tone, [&](std::span<const float>) { ++first; });
  r->push(std::span<const float>(tone).first(100), [&](std::span<const float>) { ++first; });
  r->finish([&](std::span<const float>) { ++first; });
  // 3172 samples in, padded to 4096: three FFT blocks (1026 in, 342 out) = 1026 samples, two frames
  // and a padded third.
  EXPECT_EQ(first, 3u);
  // Frame buffer and input buffer are empty again: the next 1024 samples complete one more FFT
  // block together with the converter's own 1018 saved samples: 342 samples, no frame yet.
  std::size_t later = 0;
  r->push(std::span<const float>(tone).first(1024), [&](std::span<const float>) { ++later; });
  EXPECT_EQ(later, 0u);
}

TEST(FrameResampler, ZeroCaptureRateIsRefused) {
  auto r = FrameResampler::create(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Failed to create resampler");
}

struct Tone { uint32_t rate; double hz; double expected_gain; double tolerance; };

// Steady-state gain of a pure tone through the converter: for a tone meant to pass, the output's
// component at that same frequency at 16 kHz (so a tone moved to another frequency reads near
// 0); for a tone meant to go, the whole output RMS relative to the input's.
double tone_gain(uint32_t rate, double hz, bool passes) {
  auto r = FrameResampler::create(rate);
  std::vector<float> in(rate * 2);  // two seconds
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / rate));
  std::vector<float> out;
  r->push(in, [&](std::span<const float> f) { out.insert(out.end(), f.begin(), f.end()); });
  // Skip the first and last 0.25 s (filter delay and start-up).
  double sum = 0, re = 0, im = 0;
  std::size_t n = 0;
  for (std::size_t i = 4000; i + 4000 < out.size(); ++i, ++n) {
    sum += out[i] * out[i];
    re += out[i] * std::cos(2 * std::numbers::pi * hz * i / 16000.0);
    im += out[i] * std::sin(2 * std::numbers::pi * hz * i / 16000.0);
  }
  if (passes) return 2.0 * std::hypot(re, im) / static_cast<double>(n) / 0.5;
  return std::sqrt(sum / n) / (0.5 / std::sqrt(2.0));
}

TEST(FftConverter, PassesSpeechBandTonesAndRemovesTonesAboveNyquist) {
  const Tone tones[] = {
      {48000, 440, 1.0, 0.01},  {48000, 3000, 1.0, 0.01}, {44100, 1000, 1.0, 0.01}, {8000, 1000, 1.0, 0.01},
      {96000, 7000, 1.0, 0.02}, {48000, 9000, 0.0, 0.001}, {44100, 12000, 0.0, 0.001}, {48000, 20000, 0.0, 0.001},
  };
  for (const auto& t : tones) {
    double gain = tone_gain(t.rate, t.hz, t.expected_gain > 0.5);
    EXPECT_NEAR(gain, t.expected_gain, t.tolerance) << t.rate << " Hz capture, " << t.hz << " Hz tone";
  }
}

TEST(FftConverter, BlockSizesFollowTheRateRatio) {
  struct Sizes { uint32_t rate; std::size_t in, out; };
  const Sizes sizes[] = {{48000, 1026, 342}, {44100, 1323, 480}, {8000, 1024, 2048}, {96000, 1026, 171}, {22050, 1323, 960}};
  for (const auto& s : sizes) {
    FftConverter c(s.rate, 16000, 1024);
    EXPECT_EQ(c.block_in(), s.in) << s.rate;
    EXPECT_EQ(c.block_out(), s.out) << s.rate;
  }
}

TEST(Downmix, ChannelCountsAverageCompleteFramesAndDropATrailingPartialOne) {
  struct Case { std::size_t channels; std::vector<float> in, out; };
  const Case cases[] = {
      {1, {0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.3f}},
      {2, {1.0f, 0.0f, 0.5f, 0.5f, -1.0f, 1.0f}, {0.5f, 0.5f, 0.0f}},
      {2, {1.0f, 0.0f, 0.7f}, {0.5f}},
      {3, {0.3f, 0.3f, 0.3f, 1.0f, 1.0f}, {0.3f}},
      {4, {}, {}},
  };
  std::vector<float> out(16, 9.0f);
  for (const auto& c : cases) {
    downmix_to_mono(c.in, c.channels, out);
    ASSERT_EQ(out.size(), c.out.size()) << c.channels;
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.out[i]) << c.channels << " ch, sample " << i;
  }
}

}  // namespace
}  // namespace orvalo::audio_toolkit::audio
