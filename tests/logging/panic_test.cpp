#include "logging/panic.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "logging/log.h"
#include "logging/setup.h"
#include "support/temp_env.h"

namespace orvalo::logging {
namespace {

// A previous hook that records what it saw and whether the PANIC line was already logged.
struct RecordingHook {
  std::mutex mutex;
  std::vector<PanicInfo> seen;
  std::vector<bool> logged_before;
};

class PanicHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = take_panic_hook();
    set_panic_hook([this](const PanicInfo& info) {
      std::lock_guard lock(previous_.mutex);
      previous_.seen.push_back(info);
      previous_.logged_before.push_back(capture_.contains("PANIC at " + info.location + ": " + info.message));
    });
    install_panic_hook();
  }
  void TearDown() override { set_panic_hook(saved_); }

  std::vector<std::string> panic_lines() const { return capture_.messages(Level::Error); }

  LogCapture capture_;
  RecordingHook previous_;
  PanicHook saved_;
};

TEST_F(PanicHookTest, PanicInABackgroundThreadIsLoggedThenThePreviousHookRuns) {
  int line = 0;
  std::thread t = spawn_thread("worker", [&] {
    line = __LINE__ + 1;
    logging::panic("boom");
  });
  t.join();
  const std::string location = "tests/logging/panic_test.cpp:" + std::to_string(line);
  ASSERT_EQ(panic_lines(), std::vector<std::string>{"PANIC at " + location + ": boom"});
  EXPECT_EQ(capture_.records().back().target, "orvalo_app_lib");
  ASSERT_EQ(previous_.seen.size(), 1u);
  EXPECT_EQ(previous_.seen[0].location, location);
  EXPECT_EQ(previous_.seen[0].message, "boom");
  EXPECT_EQ(previous_.seen[0].thread, "worker");
  EXPECT_TRUE(previous_.logged_before[0]);
}

TEST_F(PanicHookTest, FormattedPanicKeepsItsMessage) {
  EXPECT_THROW(logging::panic("bad value {} in {}", 42, "slot"), Panic);
  ASSERT_EQ(panic_lines().size(), 1u);
  EXPECT_TRUE(panic_lines()[0].ends_with(": bad value 42 in slot"));
}

TEST_F(PanicHookTest, ExceptionsLeavingAGuardedBodyAreReportedOnce) {
  struct NotText {};
  struct Case { std::function<void()> body; std::string message; };
  const std::vector<Case> cases = {
      {[] { throw std::runtime_error("disk gone"); }, "disk gone"},
      {[] { throw std::string("plain text"); }, "plain text"},
      {[] { throw "literal"; }, "literal"},
      {[] { throw NotText{}; }, "<non-string panic payload>"},
      {[] { throw 7; }, "<non-string panic payload>"},
  };
  const int guard_line = __LINE__ + 2;
  for (const auto& c : cases) {
    std::thread t = spawn_thread("guarded", c.body);
    t.join();
  }
  const std::string location = "tests/logging/panic_test.cpp:" + std::to_string(guard_line);
  const auto lines = panic_lines();
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(lines[i], "PANIC at " + location + ": " + cases[i].message);
  }
  EXPECT_EQ(previous_.seen.size(), cases.size());
}

TEST_F(PanicHookTest, APanicCaughtByItsGuardIsNotReportedAgain) {
  guarded("inline", [] { logging::panic("once"); });
  EXPECT_EQ(panic_lines().size(), 1u);
  EXPECT_EQ(previous_.seen.size(), 1u);
}

TEST(PanicHook, DefaultHookPrintsTheThreadAndLocation) {
  ::testing::internal::CaptureStderr();
  std::thread t = spawn_thread("printer", [] { logging::panic("shown"); });
  t.join();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("thread 'printer' panicked at tests/logging/panic_test.cpp:"), std::string::npos) << err;
  EXPECT_NE(err.find(":\nshown\n"), std::string::npos) << err;
}

// The whole chain in a child process: file and console sinks, an uncaught panic in a thread,
// the PANIC line, the default hook, then the previous terminate handler aborting the process.
TEST(PanicDeathTest, UncaughtPanicIsLoggedToTheFileThenThePreviousHandlerRuns) {
  testing::TempEnv env;
  const auto log_file = env.data_home() / "com.tesk.orvalo" / "logs" / "orvalo.log";
  EXPECT_DEATH(
      {
        InitOptions options;
        options.console_fd = 2;  // the death test reads standard error
        options.filter_value = std::optional<std::string>();
        if (!init(cli::CliArgs{}, options)) std::abort();
        std::thread t([] { logging::panic("boom"); });
        t.join();
      },
      "\\[ERROR\\] PANIC at tests/logging/panic_test.cpp:[0-9]+: boom\n"
      "thread '[^']*' panicked at tests/logging/panic_test.cpp:[0-9]+:\nboom\n"
      ".*terminate called after throwing an instance of 'orvalo::logging::Panic'");
  const std::string text = testing::read_file(log_file);
  EXPECT_NE(text.find("][orvalo_app_lib][ERROR] PANIC at tests/logging/panic_test.cpp:"), std::string::npos) << text;
  EXPECT_NE(text.find(": boom\n"), std::string::npos) << text;
}

TEST(PanicDeathTest, UncaughtForeignExceptionIsLoggedAtTerminate) {
  testing::TempEnv env;
  EXPECT_DEATH(
      {
        InitOptions options;
        options.console_fd = 2;
        options.filter_value = std::optional<std::string>();
        if (!init(cli::CliArgs{}, options)) std::abort();
        std::thread t([] { throw std::runtime_error("boom"); });
        t.join();
      },
      "\\[ERROR\\] PANIC at <unknown>: boom\n.*what\\(\\): +boom");
}

}  // namespace
}  // namespace orvalo::logging
