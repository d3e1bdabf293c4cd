#include "audio_toolkit/audio/time_stretch.h"

#include <gtest/gtest.h>

#include <random>

#include "support/sample_sources.h"

namespace orvalo::audio_toolkit::audio {
namespace {

using testing::drain;
using testing::VectorSource;

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> out(n);
  for (auto& s : out) s = d(gen);
  return out;
}

struct Chain {
  std::shared_ptr<std::atomic<std::uint32_t>> rate;
  std::shared_ptr<std::atomic<std::uint64_t>> position = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::unique_ptr<TimeStretch> stretch;

  Chain(std::vector<float> input, std::uint16_t channels, std::uint32_t sr, std::uint32_t percent, bool seekable = true)
      : rate(std::make_shared<std::atomic<std::uint32_t>>(percent)) {
    stretch = std::make_unique<TimeStretch>(std::make_unique<VectorSource>(std::move(input), channels, sr, seekable),
                                            rate, position);
  }
};

TEST(TimeStretch, SizesFollowTheSampleRate) {
  Chain c(noise(10, 1), 1, 24000, 100);
  EXPECT_EQ(c.stretch->window(), 720u);
  EXPECT_EQ(c.stretch->overlap(), 360u);
  EXPECT_EQ(c.stretch->search_radius(), 360u);
  Chain d(noise(10, 1), 2, 44100, 100);
  EXPECT_EQ(d.stretch->window(), 1323u);
  EXPECT_EQ(d.stretch->overlap(), 661u);
  EXPECT_EQ(d.stretch->search_radius(), 661u);
  EXPECT_EQ(d.stretch->channels(), 2);
  EXPECT_EQ(d.stretch->sample_rate(), 44100u);
}

TEST(TimeStretch, RatesWithinOnePercentOfNormalPassEverySampleThrough) {
  // 101 % is within 0.01 of 1 in 32-bit float (1.01f − 1 < 0.01), like 100.9 %; 102 % is not.
  for (std::uint32_t percent : {100u, 99u, 101u}) {
    for (std::uint16_t channels : {1, 2}) {
      const auto input = noise(24000 * channels + channels * 3, 7);
      Chain c(input, channels, 24000, percent);
      EXPECT_EQ(drain(*c.stretch), input) << percent << "% " << channels << " channels";
      EXPECT_EQ(c.position->load(), 1000u);
    }
  }
  const auto input = noise(24000, 8);
  Chain c(input, 1, 24000, 102);
  EXPECT_NE(drain(*c.stretch), input);
}

TEST(TimeStretch, RatesOutsideTheRangeAreClampedToHalfAndThreeTimes) {
  const auto input = noise(48000, 9);
  Chain slow(input, 1, 24000, 30), half(input, 1, 24000, 50);
  const auto a = drain(*slow.stretch), b = drain(*half.stretch);
  EXPECT_EQ(a, b);
  EXPECT_NEAR(static_cast<double>(a.size()), 2.0 * input.size(), 800.0);
  Chain fast(input, 1, 24000, 500), triple(input, 1, 24000, 300);
  const auto x = drain(*fast.stretch), y = drain(*triple.stretch);
  EXPECT_EQ(x, y);
  EXPECT_NEAR(static_cast<double>(x.size()), input.size() / 3.0, 800.0);
}

TEST(TimeStretch, AtOneAndAHalfEachStepEmits360AndAdvances540Frames) {
  Chain c(noise(24000 * 4, 3), 1, 24000, 150);
  for (int step = 1; step <= 40; ++step) {
    ASSERT_TRUE(c.stretch->next());
    // 540 frames of 24 kHz per step: 22.5 ms of speech per 15 ms of output.
    EXPECT_EQ(c.position->load(), static_cast<std::uint64_t>(step * 540 * 1000 / 24000)) << step;
    for (int i = 1; i < 360; ++i) ASSERT_TRUE(c.stretch->next());
    EXPECT_EQ(c.position->load(), static_cast<std::uint64_t>(step * 540 * 1000 / 24000)) << step;
  }
}

TEST(TimeStretch, AtOnePointZeroSevenOneSamplePassesThroughAfterEachStep) {
  const auto input = noise(24000, 4);
  Chain c(input, 1, 24000, 107);
  ASSERT_EQ(drain(*c.stretch, 360).size(), 360u);
  // 360 × 1.07 = 385.2 frames: the sample after the step is frame 385 as it stands, then the
  // read position is the whole frame 386.
  auto passed = c.stretch->next();
  ASSERT_TRUE(passed);
  EXPECT_EQ(*passed, input[385]);
  EXPECT_EQ(c.position->load(), 386u * 1000 / 24000);
  ASSERT_TRUE(c.stretch->next());  // the next step starts at 386
  EXPECT_EQ(c.position->load(), static_cast<std::uint64_t>((386 + 385.2) * 1000 / 24000));
}

TEST(TimeStretch, TheFirstStepAfterStartOrSeekHasNoCrossFade) {
  const auto input = noise(48000, 5);
  Chain c(input, 1, 24000, 150);
  const auto first = drain(*c.stretch, 360);
  EXPECT_EQ(first, std::vector<float>(input.begin(), input.begin() + 360));
  const auto second = drain(*c.stretch, 360);
  EXPECT_NE(second, std::vector<float>(input.begin() + 360, input.begin() + 720)) << "later steps are mixed";

  ASSERT_TRUE(c.stretch->try_seek(platform::SourceTime(1.0)));
  EXPECT_EQ(c.position->load(), 1000u) << "the target shows at once";
  const auto after = drain(*c.stretch, 360);
  EXPECT_EQ(after, std::vector<float>(input.begin() + 24000, input.begin() + 24360));
}

TEST(TimeStretch, ASeekClearsQueuedOutputAndTheTail) {
  const auto input = noise(48000, 6);
  Chain c(input, 2, 12000, 150);
  drain(*c.stretch, 100);  // part of a step still queued
  ASSERT_TRUE(c.stretch->try_seek(platform::SourceTime(0.5)));
  EXPECT_EQ(c.position->load(), 500u);
  const auto after = drain(*c.stretch, 180 * 2);
  EXPECT_EQ(after, std::vector<float>(input.begin() + 6000 * 2, input.begin() + 6180 * 2));
}

TEST(TimeStretch, ASeekTheSourceRefusesIsReturnedUnchanged) {
  const auto input = noise(4800, 6);
  Chain c(input, 1, 24000, 150, false);
  drain(*c.stretch, 10);
  auto sought = c.stretch->try_seek(platform::SourceTime(0.1));
  ASSERT_FALSE(sought);
  EXPECT_EQ(sought.error(), "this source cannot seek");
}

TEST(TimeStretch, FewerThanTwoOverlapsAtTheEndComeOutUnchanged) {
  const auto input = noise(1000, 10);
  Chain c(input, 1, 24000, 150);
  const auto out = drain(*c.stretch);
  // Step 1: frames 0..359 (no tail yet), read position 540. Then 460 < 720 frames remain.
  std::vector<float> expected(input.begin(), input.begin() + 360);
  expected.insert(expected.end(), input.begin() + 540, input.end());
  EXPECT_EQ(out, expected);
  EXPECT_EQ(c.position->load(), 1000u * 1000 / 24000);
}

TEST(TimeStretch, ASineKeepsItsPitchAndLastsTwoThirdsAsLong) {
  const std::uint32_t sr = 24000;
  const auto input = testing::sine(440.0, sr, sr * 3);
  Chain c(input, 1, sr, 150);
  const auto out = drain(*c.stretch);
  EXPECT_NEAR(static_cast<double>(out.size()), input.size() / 1.5, 720.0);
  const std::size_t n = 8192;
  const double peak = testing::peak_frequency(out, 4000, n, sr);
  EXPECT_NEAR(peak, 440.0, testing::bin_width(sr, n));
}

TEST(TimeStretch, StereoSearchesOnTheSumOfTheChannels) {
  // Two unrelated channels: the stereo stretch must pick the segments that the mono stretch of
  // their sum picks, so the sums of its output frames equal that mono output.
  const std::size_t frames = 24000;
  const auto left = noise(frames, 11), right = noise(frames, 12);
  std::vector<float> stereo(frames * 2), sum(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    stereo[2 * i] = left[i];
    stereo[2 * i + 1] = right[i];
    sum[i] = left[i] + right[i];
  }
  Chain s(stereo, 2, 24000, 150), m(sum, 1, 24000, 150);
  const auto out = drain(*s.stretch), mono = drain(*m.stretch);
  ASSERT_EQ(out.size(), mono.size() * 2);
  for (std::size_t i = 0; i < mono.size(); ++i) ASSERT_NEAR(out[2 * i] + out[2 * i + 1], mono[i], 1e-5f) << i;
}

TEST(TimeStretch, ARateChangeTakesEffectAtTheNextStep) {
  const auto input = noise(48000, 13);
  Chain c(input, 1, 24000, 150);
  drain(*c.stretch, 100);
  c.rate->store(100);
  drain(*c.stretch, 260);  // the rest of the step keeps the old rate
  EXPECT_EQ(c.position->load(), 22u);
  // Now passed through from the read position 540.
  auto s = c.stretch->next();
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, input[540]);
}


// Every sample through read() in blocks of the given sizes, in turn (at most 2^22: a stretch that
// never ends fails its test instead of hanging it).
std::vector<float> read_all(TimeStretch& stretch, const std::vector<std::size_t>& sizes) {
  std::vector<float> out;
  for (std::size_t i = 0; out.size() < (std::size_t{1} << 22); ++i) {
    std::vector<float> block(sizes[i % sizes.size()]);
    const std::size_t got = stretch.read(block);
    out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    if (got < block.size()) return out;
  }
  ADD_FAILURE() << "the stretch did not end";
  return out;
}

TEST(TimeStretch, BlockReadsGiveExactlyTheSamplesOfSingleCalls) {
  const std::vector<std::vector<std::size_t>> patterns = {{1}, {7, 360, 1}, {4096}, {361, 2, 1000}};
  for (const std::uint16_t channels : {1, 2}) {
    const auto input = noise(24000 * channels + 37 * channels, 21);
    for (const std::uint32_t percent : {50u, 100u, 107u, 150u, 300u}) {
      for (const auto& sizes : patterns) {
        Chain single(input, channels, 24000, percent), blocks(input, channels, 24000, percent);
        const auto expected = drain(*single.stretch);
        const auto got = read_all(*blocks.stretch, sizes);
        ASSERT_EQ(got, expected) << percent << "% " << channels << " channels, first block " << sizes[0];
        EXPECT_EQ(blocks.position->load(), single.position->load()) << percent << "%";
        std::vector<float> after(16);
        EXPECT_EQ(blocks.stretch->read(after), 0u) << "nothing after the end";
      }
    }
  }
}

TEST(TimeStretch, AtNormalRateABlockReadCopiesTheSourceAndMixesWithSingleCalls) {
  const auto input = noise(2000, 22);
  Chain c(input, 2, 24000, 100);
  std::vector<float> out;
  std::vector<float> block(333);
  ASSERT_EQ(c.stretch->read(block), 333u);
  out.insert(out.end(), block.begin(), block.end());
  EXPECT_EQ(c.position->load(), 166u * 1000 / 24000 + 0) << "333 samples of two channels: 166.5 frames";
  out.push_back(*c.stretch->next());  // completes frame 166
  while (const std::size_t got = c.stretch->read(block)) out.insert(out.end(), block.begin(), block.begin() + got);
  EXPECT_EQ(out, input);
  EXPECT_EQ(c.position->load(), 1000u * 1000 / 24000);
}

TEST(TimeStretch, ARateChangeBetweenBlockReadsTakesEffectAtTheNextStep) {
  const auto input = noise(48000, 23);
  Chain c(input, 1, 24000, 150);
  std::vector<float> block(360);
  ASSERT_EQ(c.stretch->read(block), 360u);  // one step: read position 540
  c.rate->store(100);
  ASSERT_EQ(c.stretch->read(block), 360u);
  EXPECT_EQ(block, std::vector<float>(input.begin() + 540, input.begin() + 900));
  EXPECT_EQ(c.position->load(), 900u * 1000 / 24000);
  // The rest: first what the step had buffered ahead, then the source, each sample once.
  const auto rest = read_all(*c.stretch, {100, 4096});
  EXPECT_EQ(rest, std::vector<float>(input.begin() + 900, input.end()));
  EXPECT_EQ(c.position->load(), 2000u);
}

TEST(TimeStretch, TheSearchLinesEachSegmentUpWithThePeriodOfATone) {
  // A tone of exactly 48 frames a period: every segment the search picks continues the tail in
  // phase, so the cross-fades leave an unbroken tone. A segment one frame off breaks it at the
  // step's start by a fraction of the amplitude.
  const auto input = testing::sine(500.0, 24000, 24000);
  Chain c(input, 1, 24000, 150);
  std::vector<float> out(15000);
  ASSERT_EQ(c.stretch->read(out), out.size());
  float worst = 0.0f;
  for (std::size_t i = 0; i + 48 < out.size(); ++i) worst = std::max(worst, std::fabs(out[i + 48] - out[i]));
  EXPECT_LT(worst, 1e-3f);
}

}  // namespace
}  // namespace orvalo::audio_toolkit::audio
