// The speech level meter: the frames prepared from the speech (one per 1/60 s, zeros until the
// first full window, none for short or undecodable speech, channels mixed down) and their emission
// in step with the playback (rate, pause, seek, the fall to silence, the done flag, the overlay).
#include "tts/speech_level_meter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/recording_emitter.h"
#include "support/sample_sources.h"

namespace orvalo::tts {
namespace {

using namespace std::chrono_literals;

// Returns at once; records each wait and runs the hook after it (on the meter's thread).
class StepSleeper final : public core::Sleeper {
 public:
  bool sleep_for(std::chrono::nanoseconds d) override {
    waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
    if (hook) hook(waits.size());
    return true;
  }
  void interrupt() override {}
  void reset() override {}
  std::vector<std::chrono::milliseconds> waits;
  std::function<void(std::size_t)> hook;
};

// Frame j marks itself in band 0 (j / 1000) so the emitted order can be read back.
std::vector<SpeechLevels> numbered(std::size_t n) {
  std::vector<SpeechLevels> frames(n);
  for (std::size_t j = 0; j < n; ++j) frames[j][0] = static_cast<float>(j + 1) / 1000.0f;
  return frames;
}

class MeterEmissionTest : public ::testing::Test {
 protected:
  MeterEmission meter() {
    return {.emitter = emitter, .overlay_window = false, .link = link, .paused = paused, .rate = rate, .sleeper = sleeper};
  }
  // The index of each emitted frame to every window (-1 for a zero frame).
  std::vector<int> emitted() const {
    std::vector<int> out;
    for (const auto& e : emitter->named("mic-level")) {
      if (e.window != "*") continue;
      const float v = e.payload[0].get<float>();
      out.push_back(v == 0.0f ? -1 : static_cast<int>(std::lround(v * 1000.0f)) - 1);
    }
    return out;
  }

  std::shared_ptr<testing::RecordingEmitter> emitter = std::make_shared<testing::RecordingEmitter>();
  std::shared_ptr<MeterLink> link = std::make_shared<MeterLink>();
  std::shared_ptr<SpeechPaused> paused = std::make_shared<SpeechPaused>();
  std::shared_ptr<SpeechRate> rate = std::make_shared<SpeechRate>();
  std::shared_ptr<StepSleeper> sleeper = std::make_shared<StepSleeper>();
};

TEST_F(MeterEmissionTest, EveryFrameInTurnThenTenZeroFramesSixteenMillisecondsApart) {
  emit_speech_levels(numbered(5), meter());
  EXPECT_EQ(emitted(), (std::vector<int>{0, 1, 2, 3, 4, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}));
  EXPECT_EQ(sleeper->waits, std::vector<std::chrono::milliseconds>(15, 16ms));
  for (const auto& e : emitter->events()) EXPECT_EQ(e.payload.size(), 16u);
}

TEST_F(MeterEmissionTest, AtTwiceTheRateTwoFramesPassPerTick) {
  rate->value = 200;
  emit_speech_levels(numbered(9), meter());
  EXPECT_EQ(emitted(), (std::vector<int>{0, 2, 4, 6, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}));
}

TEST_F(MeterEmissionTest, ASeekTo1500MsGoesOnWithFrame90) {
  sleeper->hook = [&](std::size_t n) {
    if (n == 3) link->seek = 1500;
  };
  emit_speech_levels(numbered(93), meter());
  const auto got = emitted();
  ASSERT_GE(got.size(), 6u);
  EXPECT_EQ((std::vector<int>(got.begin(), got.begin() + 6)), (std::vector<int>{0, 1, 2, 90, 91, 92}));
  EXPECT_EQ(link->seek.load(), kNone64);
}

TEST_F(MeterEmissionTest, PausedItHoldsItsPlaceAndPollsEvery50Ms) {
  sleeper->hook = [&](std::size_t n) {
    if (n == 2) paused->value = true;
    if (n == 5) paused->value = false;
  };
  emit_speech_levels(numbered(4), meter());
  EXPECT_EQ(emitted(), (std::vector<int>{0, 1, 2, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}));
  EXPECT_EQ((std::vector<std::chrono::milliseconds>(sleeper->waits.begin(), sleeper->waits.begin() + 6)),
            (std::vector<std::chrono::milliseconds>{16ms, 16ms, 50ms, 50ms, 50ms, 16ms}));
}

TEST_F(MeterEmissionTest, WhenThePlaybackEndsFirstNoZerosFollow) {
  sleeper->hook = [&](std::size_t n) {
    if (n == 3) link->done = true;
  };
  emit_speech_levels(numbered(50), meter());
  EXPECT_EQ(emitted(), (std::vector<int>{0, 1, 2}));
}

TEST_F(MeterEmissionTest, WithTheOverlayEachFrameGoesTwice) {
  auto m = meter();
  m.overlay_window = true;
  emit_speech_levels(numbered(2), m);
  const auto events = emitter->named("mic-level");
  ASSERT_EQ(events.size(), 24u);
  for (std::size_t i = 0; i < events.size(); i += 2) {
    EXPECT_EQ(events[i].window, "*");
    EXPECT_EQ(events[i + 1].window, "recording_overlay");
    EXPECT_EQ(events[i].payload, events[i + 1].payload);
  }
}

TEST_F(MeterEmissionTest, NoFramesMeansNoEvents) {
  emit_speech_levels({}, meter());
  EXPECT_TRUE(emitter->events().empty());
  EXPECT_TRUE(sleeper->waits.empty());
}

TEST(SpeechLevelFrames, OnePerSixtiethZerosUntilTheFirstWindowAndAToneInItsBand) {
  constexpr std::uint32_t rate = 24000;
  const auto tone = testing::sine(1000.0, rate, rate, 0.5f);
  const auto frames = speech_level_frames(tone, rate);
  ASSERT_EQ(frames.size(), 60u);
  // Hops of 400 samples: the first 2048 are complete after hop 5 (index 5).
  for (std::size_t j = 0; j < 5; ++j) EXPECT_EQ(frames[j], SpeechLevels{}) << j;
  EXPECT_NE(frames[5], SpeechLevels{});
  const auto& f = frames[30];
  EXPECT_EQ(std::max_element(f.begin(), f.end()) - f.begin(), 5) << "1 kHz falls in band 5";
  // A frame without a fresh window repeats the one before.
  EXPECT_EQ(frames[6], frames[5]);

  EXPECT_TRUE(speech_level_frames(std::vector<float>(2047, 0.1f), rate).empty());
  EXPECT_EQ(speech_level_frames(std::vector<float>(2048, 0.1f), rate).size(), 2048u / 400u);
  EXPECT_TRUE(speech_level_frames(std::vector<float>(4096, 0.1f), 59).empty());
  for (const auto& frame : speech_level_frames(std::vector<float>(rate, 0.0f), rate))
    ASSERT_EQ(frame, SpeechLevels{}) << "silence is level 0";
}

TEST(SpeechLevelFrames, PreparedFromTheBytesMixedToMono) {
  constexpr std::uint32_t rate = 24000;
  const auto decode = default_speech_decoder();
  const auto tone = testing::sine(1000.0, rate, rate, 0.5f);
  EXPECT_EQ(prepare_speech_levels(testing::float_wav(tone, 1, rate), decode), speech_level_frames(tone, rate));
  // Left and right cancel out when mixed: the frames are those of silence (either channel alone
  // would light band 5).
  const auto loud = testing::sine(1000.0, rate, rate, 0.9f);
  std::vector<float> half(loud);
  for (float& s : half) s *= 0.5f;
  ASSERT_GT(speech_level_frames(half, rate)[30][5], 0.0f);
  std::vector<float> stereo;
  for (float s : loud) stereo.push_back(s), stereo.push_back(-s);
  const auto cancelled = prepare_speech_levels(testing::float_wav(stereo, 2, rate), decode);
  ASSERT_EQ(cancelled.size(), 60u);
  for (const auto& frame : cancelled) ASSERT_EQ(frame, SpeechLevels{});
  EXPECT_TRUE(prepare_speech_levels({}, decode).empty());
  EXPECT_TRUE(prepare_speech_levels(std::vector<std::uint8_t>(3000, 7), decode).empty());
  EXPECT_TRUE(prepare_speech_levels(testing::float_wav(std::vector<float>(2000, 0.3f), 1, rate), decode).empty());
}

}  // namespace
}  // namespace orvalo::tts
