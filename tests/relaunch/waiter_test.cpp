#include "relaunch/waiter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include <fmt/format.h>

#include "support/build_paths.h"
#include "support/fake_clock.h"
#include "support/process.h"
#include "support/temp_env.h"

namespace orvalo::relaunch {
namespace {
namespace fs = std::filesystem;
using orvalo::testing::FakeClock;
using orvalo::testing::FakeSleeper;
using orvalo::testing::TempEnv;

TEST(RelaunchWaiterArguments, ProcessIdTable) {
  struct Case {
    std::string arg;
    std::optional<pid_t> pid;
  } cases[] = {{"+123", 123}, {"123", 123},      {"2147483647", 2147483647}, {"0", {}},  {"-1", {}},
               {"-5", {}},    {"2147483648", {}}, {"12a", {}},                {"", {}},   {"+", {}},
               {" 1", {}},    {"++1", {}},       {"99999999999999999999", {}}};
  for (const auto& c : cases) {
    auto pid = parse_pid(c.arg);
    if (c.pid) {
      ASSERT_TRUE(pid.has_value()) << c.arg;
      EXPECT_EQ(*pid, *c.pid) << c.arg;
    } else {
      ASSERT_FALSE(pid.has_value()) << c.arg;
      EXPECT_EQ(pid.error(), "'" + c.arg + "' is not a process id");
    }
  }
}

TEST(RelaunchWaiterArguments, KeptArgumentScan) {
  struct Case {
    std::vector<std::string> in, kept;
  } cases[] = {
      {{"--no-tray", "--debug", "--account", "work"}, {"--no-tray", "--debug", "--account", "work"}},
      {{"--account", "--debug"}, {"--debug"}},
      {{"--account", ""}, {}},
      {{"--account"}, {}},
      {{"--start-hidden", "file.txt", "--debug"}, {"--debug"}},
      {{"--account", "a", "--account", "b"}, {"--account", "a", "--account", "b"}},
      {{"--account", "", "--no-tray"}, {"--no-tray"}},
  };
  for (const auto& c : cases) EXPECT_EQ(kept_arguments(c.in), c.kept);
}

struct Harness {
  TempEnv env;
  FakeClock clock;
  FakeSleeper sleeper{clock};
  std::ostringstream err;
  fs::path log = env.root() / "waiter.log";
  std::vector<std::pair<fs::path, std::vector<std::string>>> spawned;
  int polls_until_gone = 0;
  WaiterOptions options() {
    WaiterOptions o;
    o.clock = &clock;
    o.sleeper = &sleeper;
    o.log = log;
    o.err = &err;
    o.running = [this](pid_t) { return polls_until_gone-- > 0; };
    o.target = []() -> std::expected<fs::path, std::string> { return fs::path("/opt/orvalo/orvalo"); };
    o.spawn = [this](const fs::path& p, const std::vector<std::string>& a) -> std::expected<pid_t, std::string> {
      spawned.emplace_back(p, a);
      return 4242;
    };
    return o;
  }
  std::string log_text() { return orvalo::testing::read_file(log); }
};

TEST(RelaunchWaiter, BadArgumentsEndWithTwoOnLogAndStandardError) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {{{}, "missing <pid>"}, {{"12a"}, "'12a' is not a process id"}, {{"0", "--debug"}, "'0' is not a process id"}};
  for (const auto& c : cases) {
    Harness h;
    EXPECT_EQ(run_relaunch_waiter(c.args, h.options()), 2);
    EXPECT_EQ(h.err.str(), "orvalo --relaunch-after: " + c.message + "\n");
    EXPECT_NE(h.log_text().find("bad arguments: " + c.message + "\n"), std::string::npos) << h.log_text();
    EXPECT_TRUE(h.spawned.empty());
  }
}

TEST(RelaunchWaiter, ReopensWithKeptArgumentsOnceTheOldProcessHasGone) {
  Harness h;
  h.polls_until_gone = 3;
  EXPECT_EQ(run_relaunch_waiter({"+123", "--no-tray", "--start-hidden", "--debug", "--account", "work"}, h.options()), 0);
  ASSERT_EQ(h.spawned.size(), 1u);
  EXPECT_EQ(h.spawned[0].first, fs::path("/opt/orvalo/orvalo"));
  EXPECT_EQ(h.spawned[0].second, (std::vector<std::string>{"--no-tray", "--debug", "--account", "work"}));
  EXPECT_EQ(h.sleeper.sleeps().size(), 3u);
  EXPECT_NE(h.log_text().find("123 exited; reopened Orvalo: started /opt/orvalo/orvalo as 4242\n"), std::string::npos);
}

TEST(RelaunchWaiter, GivesUpWithOneAtTheDeadline) {
  Harness h;
  h.polls_until_gone = 1 << 30;
  auto o = h.options();
  o.deadline = std::chrono::milliseconds(2000);
  EXPECT_EQ(run_relaunch_waiter({"77"}, o), 1);
  EXPECT_TRUE(h.spawned.empty());
  EXPECT_EQ(h.sleeper.sleeps().size(), 40u);  // 40 x 50 ms reach the 2 s deadline
  EXPECT_NE(h.log_text().find("77 still running after 2s; not reopening"), std::string::npos) << h.log_text();
}

TEST(RelaunchWaiter, FailedReopenEndsWithOne) {
  Harness h;
  auto o = h.options();
  o.spawn = [](const fs::path&, const std::vector<std::string>&) -> std::expected<pid_t, std::string> {
    return std::unexpected(std::string("No such file or directory"));
  };
  EXPECT_EQ(run_relaunch_waiter({"5"}, o), 1);
  EXPECT_NE(h.log_text().find("5 exited; could not reopen Orvalo: /opt/orvalo/orvalo: No such file or directory"),
            std::string::npos);
  o.target = []() -> std::expected<fs::path, std::string> {
    return std::unexpected(std::string("could not locate the Orvalo executable: gone"));
  };
  EXPECT_EQ(run_relaunch_waiter({"5"}, o), 1);
  EXPECT_NE(h.log_text().find("5 exited; could not reopen Orvalo: could not locate the Orvalo executable: gone"),
            std::string::npos);
}

TEST(RelaunchWaiterLog, LineFormatAndTruncationAboveTheLimit) {
  TempEnv env;
  FakeClock clock;
  struct Case {
    std::size_t before;
    bool truncated;
  } cases[] = {{0, false}, {65536, false}, {65537, true}, {70000, true}};
  for (const auto& c : cases) {
    fs::path log = env.root() / ("log-" + std::to_string(c.before));
    if (c.before) orvalo::testing::write_file(log, std::string(c.before, 'x'));
    waiter_log(log, "hello", clock);
    auto line = fmt::format("{} waiter {}: hello\n",
                            std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count(),
                            ::getpid());
    auto text = orvalo::testing::read_file(log);
    EXPECT_EQ(text, (c.truncated ? std::string() : std::string(c.before, 'x')) + line) << c.before;
  }
  // New files are private; a clock before 1970 writes 0.
  struct stat st {};
  ASSERT_EQ(::stat((env.root() / "log-0").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  clock.set_now(std::chrono::system_clock::time_point(-std::chrono::hours(1)));
  waiter_log(env.root() / "early", "m", clock);
  EXPECT_EQ(orvalo::testing::read_file(env.root() / "early"), fmt::format("0 waiter {}: m\n", ::getpid()));
}

TEST(RelaunchWaiterLog, DoesNotFollowALink) {
  TempEnv env;
  FakeClock clock;
  fs::path victim = env.root() / "victim";
  orvalo::testing::write_file(victim, "keep");
  fs::create_symlink(victim, env.root() / "link.log");
  waiter_log(env.root() / "link.log", "m", clock);
  EXPECT_EQ(orvalo::testing::read_file(victim), "keep");
}

TEST(RelaunchWaiterLog, LivesInThePerUserRuntimeFolder) {
  TempEnv env;
  auto path = waiter_log_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, env.runtime_dir() / "orvalo-relaunch.log");
}

TEST(RelaunchWaiterProbe, LiveZombieAndGoneProcesses) {
  EXPECT_TRUE(process_running(::getpid()));
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  // Wait until the child is a zombie (it exited, not reaped), without reaping it.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(::kill(child, 0), 0);  // the zombie still answers signal 0
  EXPECT_FALSE(process_running(child));
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(process_running(child));  // reaped: no such process
}

TEST(RelaunchWaiterTarget, AppImageWinsOverTheExecutable) {
  TempEnv env;
  env.set("APPIMAGE", "/home/u/Orvalo.AppImage");
  EXPECT_EQ(relaunch_target().value(), fs::path("/home/u/Orvalo.AppImage"));
  env.set("APPIMAGE", std::nullopt);
  EXPECT_EQ(relaunch_target().value(), fs::read_symlink("/proc/self/exe"));
}

// The real binary as the waiter: an old pid that never existed reopens at once, the reopened
// program is $APPIMAGE (a small script here that records its arguments).
TEST(RelaunchWaiterProcess, RealBinaryReopensTheTarget) {
  TempEnv env;
  fs::path marker = env.root() / "reopened";
  fs::path script = env.root() / "fake-app";
  orvalo::testing::write_file(script, "#!/bin/sh\necho \"$@\" > '" + marker.string() + ".tmp' && mv '" +
                                          marker.string() + ".tmp' '" + marker.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  orvalo::testing::ProcessOptions po;
  po.env = {{"HOME", env.home().string()}, {"XDG_RUNTIME_DIR", env.runtime_dir().string()},
            {"TMPDIR", env.tmp_dir().string()}, {"APPIMAGE", script.string()}};
  auto result = orvalo::testing::run_process(
      {ORVALO_BIN, "--relaunch-after", "2147483647", "--debug", "--start-hidden", "--account", "work"}, po);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  for (int i = 0; i < 500 && !fs::exists(marker); ++i) ::usleep(20000);
  EXPECT_EQ(orvalo::testing::read_file(marker), "--debug --account work\n");
  auto log = orvalo::testing::read_file(env.runtime_dir() / "orvalo-relaunch.log");
  EXPECT_NE(log.find("2147483647 exited; reopened Orvalo: started " + script.string() + " as "), std::string::npos)
      << log;

  auto bad = orvalo::testing::run_process({ORVALO_BIN, "--relaunch-after", "-1"}, po);
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.err, "orvalo --relaunch-after: '-1' is not a process id\n");
}

}  // namespace
}  // namespace orvalo::relaunch
