// The assembled logger: console and file sinks, the file-log level, set_log_level and the
// lock-free filter. Each test runs in its own process (ctest), so the global logger starts fresh.
#include "logging/setup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "logging/log.h"
#include "support/fake_clock.h"
#include "support/temp_env.h"

namespace orvalo::logging {
namespace {

class LoggerSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    console_path_ = env_.root() / "console.txt";
    console_fd_ = ::open(console_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(console_fd_, 0);
  }
  void TearDown() override {
    shutdown();
    ::close(console_fd_);
  }
  std::expected<void, std::string> start(std::optional<std::string> filter = std::nullopt) {
    InitOptions options;
    options.clock = &clock_;
    options.console_fd = console_fd_;
    options.filter_value = filter;
    return init(cli::CliArgs{}, options);
  }
  std::filesystem::path log_file() const { return env_.data_home() / "com.tesk.orvalo" / "logs" / "orvalo.log"; }
  std::string file_text() const { return testing::read_file(log_file()); }
  std::string console_text() const { return testing::read_file(console_path_); }

  testing::TempEnv env_;
  testing::FakeClock clock_;
  std::filesystem::path console_path_;
  int console_fd_ = -1;
};

TEST_F(LoggerSetup, FileStartsAtDebugAndConsoleAtInfo) {
  ASSERT_TRUE(start());
  EXPECT_EQ(file_level(), 4);
  trace("orvalo_app_lib::x", "t-record");
  debug("orvalo_app_lib::x", "d-record");
  info("orvalo_app_lib::x", "i-record");
  EXPECT_EQ(file_text(),
            "[2026-01-01][00:00:00][orvalo_app_lib::x][DEBUG] d-record\n"
            "[2026-01-01][00:00:00][orvalo_app_lib::x][INFO] i-record\n");
  EXPECT_EQ(console_text(), "[2026-01-01][00:00:00][orvalo_app_lib::x][INFO] i-record\n");
}

TEST_F(LoggerSetup, InvalidFilterWarningReachesBothSinks) {
  ASSERT_TRUE(start("a/b/c"));
  const std::string expected =
      "[2026-01-01][00:00:00][orvalo_app_lib][WARN] Ignoring invalid ORVALO_LOG value 'a/b/c': error parsing logger "
      "filter: invalid logging spec 'a/b/c' (too many '/'s). Falling back to info-level console logging\n";
  EXPECT_EQ(console_text(), expected);
  EXPECT_EQ(file_text(), expected);
}

TEST_F(LoggerSetup, FilterFromTheEnvironment) {
  env_.set("ORVALO_LOG", "warn,orvalo_app_lib::shortcut=debug");
  InitOptions options;
  options.clock = &clock_;
  options.console_fd = console_fd_;
  ASSERT_TRUE(init(cli::CliArgs{}, options));
  info("orvalo_app_lib::settings", "hidden");
  debug("orvalo_app_lib::shortcut", "shown");
  EXPECT_EQ(console_text(), "[2026-01-01][00:00:00][orvalo_app_lib::shortcut][DEBUG] shown\n");
}

TEST_F(LoggerSetup, SetLogLevelChangesTheFileAtOnceAndStoresTheLevel) {
  ASSERT_TRUE(start());
  std::vector<Level> stored;
  set_log_level_store([&](Level l) {
    // The new level is already in force when the settings are written.
    EXPECT_EQ(file_level(), 2);
    stored.push_back(l);
  });
  set_log_level(Level::Warn);
  EXPECT_EQ(file_level(), 2);
  EXPECT_EQ(stored, std::vector<Level>{Level::Warn});
  info("orvalo_app_lib::x", "after");
  warn("orvalo_app_lib::x", "warned");
  EXPECT_EQ(file_text(), "[2026-01-01][00:00:00][orvalo_app_lib::x][WARN] warned\n");
  // The console filter is not touched.
  EXPECT_NE(console_text().find("[INFO] after"), std::string::npos);
  set_log_level_store(nullptr);
}

TEST_F(LoggerSetup, SetLogLevelWithoutSettingsKeepsTheLevelAndSaysSo) {
  ASSERT_TRUE(start());
  set_log_level(Level::Error);
  EXPECT_EQ(file_level(), 1);
  EXPECT_NE(console_text().find("log_level error not stored"), std::string::npos);
}

TEST(FileLevel, SetupStepUsesSettingsOrTraceForDebug) {
  cli::CliArgs args;
  apply_setup_file_level(Level::Info, args);
  EXPECT_EQ(file_level(), 3);
  args.debug = true;
  apply_setup_file_level(Level::Error, args);
  EXPECT_EQ(file_level(), 5);
}

TEST(FileLevel, NumbersFollowTheScale) {
  struct Case { std::uint8_t number; Level level; bool accepted; };
  const Case cases[] = {{1, Level::Error, true}, {1, Level::Warn, false}, {3, Level::Info, true},
                        {3, Level::Debug, false}, {5, Level::Trace, true}, {9, Level::Trace, true},
                        {0, Level::Error, false}};
  for (const auto& c : cases) {
    set_file_level(c.number);
    EXPECT_EQ(file_level_accepts(c.level), c.accepted) << int(c.number) << " " << level_label(c.level);
  }
}

TEST_F(LoggerSetup, FilteredOutLevelsStopAtTheLockFreeCheck) {
  ASSERT_TRUE(start());
  set_file_level(3);  // info; the console is at info too
  EXPECT_EQ(detail::g_threshold.load(), static_cast<int>(Level::Info));
  EXPECT_FALSE(enabled(Level::Debug, "orvalo_app_lib::x"));
  set_file_level(5);
  EXPECT_EQ(detail::g_threshold.load(), static_cast<int>(Level::Trace));
  EXPECT_TRUE(enabled(Level::Trace, "orvalo_app_lib::x"));
  set_file_level(3);
  {
    LogCapture capture;  // a capture wants everything
    EXPECT_TRUE(enabled(Level::Trace, "orvalo_app_lib::x"));
  }
  EXPECT_FALSE(enabled(Level::Trace, "orvalo_app_lib::x"));
}

TEST_F(LoggerSetup, FailsWhenNoLogFileCanBeOpenedButKeepsTheConsole) {
  testing::write_file(env_.root() / "blocker", "file");
  InitOptions options;
  options.clock = &clock_;
  options.console_fd = console_fd_;
  options.filter_value = std::optional<std::string>();
  options.log_folder = env_.root() / "blocker" / "logs";
  const auto result = init(cli::CliArgs{}, options);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("cannot create"), std::string::npos);
  info("orvalo_app_lib", "still here");
  EXPECT_NE(console_text().find("still here"), std::string::npos);
}

}  // namespace
}  // namespace orvalo::logging
