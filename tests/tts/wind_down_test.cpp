// The wind-down before a voice preview: the stop holds for the whole 120 ms, then the four
// controls are back at rest; a control that is not registered is skipped.
#include "tts/wind_down.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/manual_sleeper.h"

namespace orvalo::tts {
namespace {

TEST(SpeechWindDown, StopsForTheWholeWaitThenResetsFourValues) {
  auto c = PlaybackControls::fresh();
  c.jump->value = 7;
  c.paused->value = true;
  c.rate->value = 150;
  c.seek->value = 33;
  c.playhead->value = 44;
  testing::ManualSleeper sleeper;
  std::thread winding([&] { speech_wind_down(c, &sleeper); });
  ASSERT_TRUE(sleeper.wait_for_sleepers(1, std::chrono::seconds(10)));
  EXPECT_TRUE(c.stop->value.load());
  EXPECT_EQ(c.jump->value.load(), 7u) << "nothing is reset before the wait";

  sleeper.advance(std::chrono::milliseconds(119));
  ASSERT_TRUE(sleeper.wait_for_settled_sleepers(1, std::chrono::seconds(10))) << "still waiting at 119 ms";
  EXPECT_TRUE(c.stop->value.load());

  sleeper.advance(std::chrono::milliseconds(1));
  winding.join();
  EXPECT_FALSE(c.stop->value.load());
  EXPECT_EQ(c.jump->value.load(), kNone64);
  EXPECT_FALSE(c.paused->value.load());
  EXPECT_EQ(c.rate->value.load(), 100u);
  EXPECT_EQ(c.seek->value.load(), 33u) << "the seek and the playhead are not part of it";
  EXPECT_EQ(c.playhead->value.load(), 44u);
}

TEST(SpeechWindDown, MissingControlsAreSkipped) {
  PlaybackControls c;  // nothing registered
  c.rate = std::make_shared<SpeechRate>();
  c.rate->value = 250;
  testing::ManualSleeper sleeper;
  std::thread winding([&] { speech_wind_down(c, &sleeper); });
  ASSERT_TRUE(sleeper.wait_for_sleepers(1, std::chrono::seconds(10)));
  sleeper.advance(kWindDown);
  winding.join();
  EXPECT_EQ(c.rate->value.load(), 100u);
}

}  // namespace
}  // namespace orvalo::tts
