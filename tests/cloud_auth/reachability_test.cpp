/*
 * Walks a Reachability through failures, successes and OS reports, and checks the offline reason
 * it gives, the lines it logs and how often its hook runs. The fixture installs a counting hook
 * before each test and captures the log. Time comes from a fake clock that the tests advance by
 * hand, so both sides of the 60 s window's end are checked without waiting.
 */
#include "network/reachability.h"

#include <gtest/gtest.h>

#include "core/http.h"
#include "logging/log.h"
#include "support/fake_clock.h"

namespace orvalo::network {
namespace {

using namespace std::chrono_literals;
using core::http::Error;
using core::http::ErrorKind;

struct ReachabilityTest : ::testing::Test {
  testing::FakeClock clock;
  Reachability reach{clock};
  logging::LogCapture logs;
  int hook_runs = 0;
  void SetUp() override { reach.set_reachability_hook([this] { ++hook_runs; }); }
  // Compares the whole message, so a line with extra text is not counted.
  size_t lines(std::string_view text) {
    size_t n = 0;
    for (const auto& r : logs.records()) n += r.message == text;
    return n;
  }
};

TEST_F(ReachabilityTest, ConnectionFailuresExtendOneWindow) {
  reach.note_failure(Error{ErrorKind::Connect, "refused"});
  EXPECT_EQ(reach.offline_reason(), OfflineReason::RecentFailure);
  clock.advance(30s);
  reach.note_failure(Error{ErrorKind::ConnectTimeout, "slow"});
  EXPECT_EQ(lines("network: could not connect to Orvalo's cloud; on-device for up to 60s"), 1u);
  // The second failure came at 30 s, so the window ends at 90 s: at 89 s it is still open, at 90 s
  // it is closed.
  clock.advance(59s);
  EXPECT_EQ(reach.offline_reason(), OfflineReason::RecentFailure);
  clock.advance(1s);
  EXPECT_FALSE(reach.offline_reason());  // ends 60 s after the second failure
  // Expired but never cleared: a success still counts as "reachable again".
  reach.note_success();
  EXPECT_EQ(lines("network: Orvalo's cloud is reachable again"), 1u);
  EXPECT_EQ(hook_runs, 1);
  reach.note_success();  // nothing changed: nothing happens
  EXPECT_EQ(hook_runs, 1);
}

TEST_F(ReachabilityTest, OnlyConnectionFailuresCount) {
  for (auto kind : {ErrorKind::Timeout, ErrorKind::Transfer, ErrorKind::Aborted, ErrorKind::InvalidRequest}) {
    reach.note_failure(Error{kind, "x"});
  }
  EXPECT_FALSE(reach.offline_reason());
  for (auto kind : {ErrorKind::Dns, ErrorKind::Tls}) {
    reach.note_failure(Error{kind, "x"});
    EXPECT_EQ(reach.offline_reason(), OfflineReason::RecentFailure);
    // Returns true only when there was a window to clear; clearing also lets the next kind start
    // from a closed one.
    EXPECT_TRUE(reach.clear_recent_failure());
  }
  EXPECT_FALSE(reach.clear_recent_failure());
}

TEST_F(ReachabilityTest, OsReportsDriveNoNetwork) {
  // First report "online": no log line, the hook runs; the same report again does nothing.
  reach.set_network_online(true);
  EXPECT_EQ(hook_runs, 1);
  EXPECT_TRUE(logs.records().empty());
  reach.set_network_online(true);
  EXPECT_EQ(hook_runs, 1);

  reach.set_network_online(false);
  reach.set_network_online(false);
  EXPECT_EQ(lines("network: this computer is offline; cloud features use their on-device path"), 1u);
  EXPECT_EQ(reach.offline_reason(), OfflineReason::NoNetwork);

  // Opens a window while the OS flag already says offline. Coming online has to clear both, or the
  // reason would turn into RecentFailure.
  reach.note_failure(Error{ErrorKind::Connect, "refused"});
  reach.set_network_online(true);
  EXPECT_EQ(lines("network: this computer is online again"), 1u);
  EXPECT_FALSE(reach.offline_reason());  // the window was cleared too
  // One run is from the first online report and one from coming back; going offline ran none.
  EXPECT_EQ(hook_runs, 2);
}

TEST_F(ReachabilityTest, TheCloudAnsweringOverridesTheOsFlag) {
  reach.set_network_online(false);
  reach.note_success();
  EXPECT_FALSE(reach.offline_reason());
  EXPECT_EQ(lines("network: the cloud answered although the OS reported offline; trusting the cloud"), 1u);
  EXPECT_EQ(hook_runs, 1);
}

TEST(ReachabilityHook, OnlyTheFirstHookIsKept) {
  testing::FakeClock clock;
  Reachability reach(clock);
  int first = 0, second = 0;
  EXPECT_TRUE(reach.set_reachability_hook([&] { ++first; }));
  EXPECT_FALSE(reach.set_reachability_hook([&] { ++second; }));
  reach.set_network_online(true);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(offline_reason_text(OfflineReason::NoNetwork), "this computer is offline");
}

}  // namespace
}  // namespace orvalo::network
