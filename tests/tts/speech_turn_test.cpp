// One speech at a time: a second starter while one speaks stops it (by its ownership number, even
// when StopSpeaking is already reset), keeps the one media pause and TTS_PLAYING, and the seek
// command works in the second speech; only the last speech resumes the media.
#include "tts/speech_turn.h"

#include <gtest/gtest.h>

#include <thread>

#include "commands/dispatch/dispatcher.h"
#include "commands/speech_commands.h"
#include "overlay/overlay.h"
#include "playback_fixture.h"
#include "shell/state.h"

namespace orvalo::tts::test {
namespace {

class SpeechTurns : public PlaybackFixture {
 protected:
  SpeechTurns() {
    overlay::TTS_PLAYING = false;
    state.manage(controls.stop);
    state.manage(controls.paused);
    state.manage(controls.seek);
    state.manage(controls.rate);
    state.manage(controls.jump);
    state.manage(controls.playhead);
    state.manage(controls.chunk);
  }
  ~SpeechTurns() override { overlay::TTS_PLAYING = false; }

  SpeechTurnDeps turn_deps() {
    return {.controls = PlaybackControls::from(state),
            .sleeper = hand_off,
            .hold_media = [this] { ++holds; },
            .release_media = [this] { ++releases; }};
  }

  shell::StateMap state;
  std::shared_ptr<testing::FakeSleeper> hand_off = std::make_shared<testing::FakeSleeper>(clock);
  std::atomic<int> holds{0};
  std::atomic<int> releases{0};
};

TEST_F(SpeechTurns, ASecondStarterTakesOverTheFlagAndTheMediaPause) {
  // The first speech plays a long buffer; its device is held between two ticks.
  auto first = SpeechTurn::take(turn_deps(), {.rate_percent = 100});
  EXPECT_TRUE(overlay::TTS_PLAYING.load());
  EXPECT_EQ(holds.load(), 1);
  std::optional<std::expected<void, std::string>> first_result;
  sleeper->on_sleep([&](std::chrono::nanoseconds) {
    if (sleeper->ticks() == 3) sleeper->hold();
  });
  std::thread first_speech([&] {
    first_result = play_tts_audio(deps, tone(30.0), std::nullopt, &first);
    first.end();
  });
  ASSERT_TRUE(sleeper->wait_until_held());

  // The second starter: StopSpeaking set, the 150 ms wait, the controls reset before it plays.
  controls.paused->value = true;
  controls.jump->value = 5;
  auto second = SpeechTurn::take(turn_deps(), {.rate_percent = 125});
  EXPECT_EQ(hand_off->sleeps(), std::vector<std::chrono::nanoseconds>{kSpeechHandOffWait});
  EXPECT_FALSE(controls.stop->value.load());
  EXPECT_FALSE(controls.paused->value.load());
  EXPECT_EQ(controls.jump->value.load(), kNone64);
  EXPECT_EQ(controls.rate->value.load(), 125u);
  EXPECT_FALSE(first.current());
  EXPECT_TRUE(first.should_stop());
  EXPECT_TRUE(second.current());
  EXPECT_FALSE(second.should_stop());
  EXPECT_EQ(holds.load(), 1) << "the media pause is handed on, not taken twice";

  // StopSpeaking is false again, yet the first playback ends at its next tick.
  sleeper->on_sleep({});
  sleeper->release();
  first_speech.join();
  ASSERT_TRUE(first_result && *first_result);
  EXPECT_LE(sleeper->ticks(), 5u);
  EXPECT_TRUE(overlay::TTS_PLAYING.load()) << "the older speech leaves the flag to the newer";
  EXPECT_EQ(releases.load(), 0) << "and does not resume the media over it";

  // The second speech plays, and the seek command works in it.
  auto second_sleeper = std::make_shared<DeviceSleeper>(clock, *audio, "spk", kRate);
  deps.sleeper = second_sleeper;
  commands::CommandContext ctx{state, emitter.get()};
  second_sleeper->on_sleep([&](std::chrono::nanoseconds d) {
    if (d == kPlaybackTick && second_sleeper->ticks() == 2) commands::seek_speaking(ctx, 1500.0);
  });
  emitter = std::make_shared<testing::RecordingEmitter>();
  deps.emitter = emitter;
  ASSERT_TRUE(play_tts_audio(deps, tone(2.0), std::nullopt, &second));
  EXPECT_EQ(payloads("tts-seeked"), std::vector<nlohmann::json>{1500});
  second.end();
  EXPECT_FALSE(overlay::TTS_PLAYING.load());
  EXPECT_EQ(releases.load(), 1);
  second.end();
  EXPECT_EQ(releases.load(), 1) << "once";
}

TEST_F(SpeechTurns, AloneATurnWaitsForNothingAndEndsWhenDestroyed) {
  {
    auto turn = SpeechTurn::take(turn_deps());
    EXPECT_TRUE(hand_off->sleeps().empty());
    EXPECT_TRUE(overlay::TTS_PLAYING.load());
    controls.stop->value = true;
    EXPECT_TRUE(turn.should_stop()) << "stop_speaking";
    auto moved = std::move(turn);
    EXPECT_TRUE(moved.current());
  }
  EXPECT_FALSE(overlay::TTS_PLAYING.load());
  EXPECT_EQ(holds.load(), 1);
  EXPECT_EQ(releases.load(), 1);
  auto quiet = SpeechTurn::take(turn_deps(), {.hold_media = false});
  EXPECT_FALSE(controls.stop->value.load()) << "reset before it plays";
  quiet.end();
  EXPECT_EQ(holds.load(), 1);
  EXPECT_EQ(releases.load(), 1);
}

}  // namespace
}  // namespace orvalo::tts::test
