/*
 * Checks that an interrupt cuts a real sleep short and stays in force until a reset, and that the
 * fake sleeper moves the fake clock instead of waiting.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/clock.h"
#include "support/fake_clock.h"

namespace orvalo::core {
namespace {

using namespace std::chrono_literals;

TEST(Sleeper, InterruptWakesASleepAndStaysUntilReset) {
  RealSleeper sleeper;
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    sleeper.interrupt();
  });
  const auto start = std::chrono::steady_clock::now();
  // EXPECT rather than ASSERT, so a failure still reaches the join; destroying a joinable
  // std::thread would end the process.
  EXPECT_FALSE(sleeper.sleep_for(60s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  t.join();
  EXPECT_FALSE(sleeper.sleep_for(1ms));  // sticky
  sleeper.reset();
  EXPECT_TRUE(sleeper.sleep_for(1ms));
}

TEST(FakeTime, SleeperAdvancesTheClock) {
  testing::FakeClock clock;
  testing::FakeSleeper sleeper(clock);
  const auto t0 = clock.monotonic();
  const auto w0 = clock.now_unix_ms();
  EXPECT_TRUE(sleeper.sleep_for(250ms));
  EXPECT_EQ(clock.monotonic() - t0, 250ms);
  EXPECT_EQ(clock.now_unix_ms() - w0, 250);
  sleeper.interrupt();
  EXPECT_FALSE(sleeper.sleep_for(1s));
  // The refused sleep is not recorded.
  EXPECT_EQ(sleeper.sleeps().size(), 1u);
}

}  // namespace
}  // namespace orvalo::core
