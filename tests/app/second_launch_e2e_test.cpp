// The real `orvalo` as a remote control: a running instance with a temporary HOME, and second
// processes started with flags or links that hand their arguments over the hand-off socket.
// Headless where no display is needed (ORVALO_SHELL=headless, its calls and events recorded to a
// file); under a private Xvfb with the desktop backend for the clipboard and the relaunch.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "managers/history/database.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"
#include "support/xvfb.h"

namespace orvalo::app {
namespace {

namespace fs = std::filesystem;
using orvalo::testing::find_history_database;
using orvalo::testing::count_of;
using orvalo::testing::eventually;
using orvalo::testing::OrvaloInstance;
using orvalo::testing::ProcessResult;
using orvalo::testing::read_file;
using orvalo::testing::TempEnv;
using orvalo::testing::Xvfb;

constexpr const char* kReceived = "Coordinator received ";

// The coordinator's received commands, in order, from the instance's log.
std::vector<std::string> coordinator_inputs(const std::string& log) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = log.find(kReceived, at)) != std::string::npos) {
    at += std::strlen(kReceived);
    out.push_back(log.substr(at, log.find('\n', at) - at));
  }
  return out;
}

std::string describe(const ProcessResult& r) {
  return "exit " + std::to_string(r.exit_code) + (r.timed_out ? " (timed out)" : "") + "\nstdout: " + r.out +
         "\nstderr: " + r.err;
}

OrvaloInstance::Options headless(fs::path record, std::vector<std::string> args = {}) {
  return {.env = {{"ORVALO_SHELL", "headless"}, {"ORVALO_HEADLESS_RECORD", record.string()}, {"DISPLAY", std::nullopt}},
          .args = std::move(args)};
}

OrvaloInstance::Options desktop(const Xvfb& x, std::map<std::string, std::optional<std::string>> more = {}) {
  OrvaloInstance::Options o{.env = {{"ORVALO_SHELL", std::nullopt},
                                    {"DISPLAY", x.display()},
                                    {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                                    {"ORVALO_WEBVIEW_CONSOLE", "1"}},
                            .args = {}};
  o.env.insert(more.begin(), more.end());
  return o;
}

TEST(SecondLaunchE2e, RemoteControlFlagsReachTheRunningInstancesCoordinator) {
  TempEnv env;
  const fs::path record = env.root() / "record.txt";
  // Started by a meeting link: it opens the meeting; the link's query stays out of the log.
  OrvaloInstance app(env, headless(record, {"orvalo://meeting/42?token=LINK-SECRET-3"}));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  EXPECT_TRUE(eventually([&] { return count_of(read_file(record), "event main open-meeting \"42\"\n") == 1; }))
      << read_file(record);

  // Each row: the second launch's arguments, and what the coordinator receives (nothing: the
  // line that must be logged instead).
  struct Row {
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::string logged;
  } rows[] = {
      {{"--toggle-transcription"}, "Input transcribe CLI pressed=true ptt=false", ""},
      // Two flags, one input: the start row comes first in the table.
      {{"--start-transcription", "--toggle-transcription"}, "Input transcribe CLI pressed=true ptt=true", ""},
      {{"--stop-transcription"}, "Input transcribe CLI pressed=false ptt=true", ""},
      // The agent feature is off in fresh settings.
      {{"--quick-ask"}, std::nullopt, "--quick-ask ignored: the Agent feature is off (Settings → Agent)"},
      {{"--cancel", "--copy-last"}, "Cancel", "Initiating operation cancellation..."},
      {{"--open-fullscreen"}, std::nullopt, "Remote control: --open-fullscreen"},
  };
  std::vector<std::string> expected;
  std::size_t launches = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.front());
    auto r = app.second_launch(row.args);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    ++launches;
    if (row.input) expected.push_back(*row.input);
    EXPECT_TRUE(eventually([&] {
      return app.log_count("macOS second launch delivered to primary pid=") == launches &&
             coordinator_inputs(app.log()).size() == expected.size() &&
             (row.logged.empty() || app.log_count(row.logged) == 1);
    })) << app.log();
  }
  // The hand-offs are handled one at a time and the channel keeps their order: after the last
  // row nothing else has arrived (two flags gave one input, quick-ask none).
  EXPECT_EQ(coordinator_inputs(app.log()), expected) << app.log();
  EXPECT_EQ(app.log_count("TranscriptionCoordinator not initialized"), 0u);
  // The --copy-last beside --cancel was not acted on.
  EXPECT_EQ(app.log_count("--copy-last:"), 0u);
  EXPECT_EQ(app.log().find("LINK-SECRET-3"), std::string::npos) << app.log();
  // --open-fullscreen showed the main window, then switched it to full screen.
  EXPECT_TRUE(eventually([&] { return count_of(read_file(record), "call set_fullscreen main true\n") == 1; }))
      << read_file(record);
}

TEST(SecondLaunchE2e, SignInLinksGiveExactlyOneAuthCallbackEach) {
  TempEnv env;
  const fs::path record = env.root() / "record.txt";
  const std::string start_link = "orvalo://auth/callback?code=START-CODE-7&state=s1";
  const std::string handed_link = "orvalo://auth/callback?code=HANDED-CODE-9&state=s2";
  // The link that launched the application, then one handed over by a second process (as the
  // desktop delivers a link through the x-scheme-handler entry).
  OrvaloInstance app(env, headless(record, {start_link}));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  auto events = [&](const std::string& link) {
    return count_of(read_file(record), "event main auth-callback \"" + link + "\"\n");
  };
  EXPECT_TRUE(eventually([&] { return events(start_link) == 1; })) << read_file(record);

  auto r = app.second_launch({handed_link});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_TRUE(eventually([&] { return events(handed_link) == 1; })) << read_file(record);
  // A later hand-off as a fence: once it has been handled, nothing else is still on its way.
  ASSERT_EQ(app.second_launch({"--toggle-transcription"}).exit_code, 0);
  EXPECT_TRUE(eventually([&] { return coordinator_inputs(app.log()).size() == 1; })) << app.log();

  const std::string recorded = read_file(record);
  EXPECT_EQ(count_of(recorded, " auth-callback "), 2u) << recorded;
  EXPECT_EQ(events(start_link), 1u);
  EXPECT_EQ(events(handed_link), 1u);
  // The main window was shown after the handed-over link.
  EXPECT_GT(count_of(recorded.substr(recorded.find(handed_link)), "call show main"), 0u) << recorded;
  // The sign-in answer never reaches the log.
  const std::string log = app.log();
  EXPECT_EQ(log.find("START-CODE-7"), std::string::npos) << log;
  EXPECT_EQ(log.find("HANDED-CODE-9"), std::string::npos) << log;
}

// The history database the running instance opened (its place depends on the account layout).
void add_history_entry(const fs::path& db_path, int timestamp, const std::string& raw,
                       const std::optional<std::string>& polished) {
  auto db = managers::history::open_connection(db_path);
  ASSERT_TRUE(db) << db.error().message;
  auto stmt = db->prepare(
      "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, post_processed_text) "
      "VALUES ('e2e.wav', ?1, 0, 'e2e', ?2, ?3)");
  ASSERT_TRUE(stmt) << stmt.error().message;
  ASSERT_TRUE(stmt->bind(1, timestamp));
  ASSERT_TRUE(stmt->bind(2, raw));
  ASSERT_TRUE(stmt->bind(3, polished));
  auto done = stmt->step();
  ASSERT_TRUE(done) << done.error().message;
}

ProcessResult read_clipboard(const Xvfb& x) {
  orvalo::testing::ProcessOptions options;
  options.env = {{"DISPLAY", x.display()}};
  options.timeout = std::chrono::milliseconds(10000);
  return orvalo::testing::run_process({"/usr/bin/xclip", "-o", "-selection", "clipboard"}, options);
}

TEST(SecondLaunchE2e, CopyLastPutsTheNewestDictationOnTheDesktopClipboard) {
  TempEnv env;
  Xvfb x;
  ASSERT_TRUE(x.start()) << x.error();
  OrvaloInstance app(env, desktop(x));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();

  // Before any dictation: logged, and the clipboard stays as it was (nobody owns it).
  auto r = app.second_launch({"--copy-last"});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_TRUE(eventually([&] { return app.log_count("--copy-last: no dictations yet") == 1; })) << app.log();
  auto empty = read_clipboard(x);
  EXPECT_TRUE(empty.out.empty()) << describe(empty);

  auto db = find_history_database(app.data_dir());
  ASSERT_TRUE(db) << "no history.db under " << app.data_dir();
  add_history_entry(*db, 1000, "older raw", std::string("older polished"));
  // The newest entry has no polished text: its raw transcription is copied.
  add_history_entry(*db, 2000, "the newest raw dictation", std::nullopt);

  r = app.second_launch({"--copy-last"});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  std::string clipboard;
  EXPECT_TRUE(eventually([&] { return (clipboard = read_clipboard(x).out) == "the newest raw dictation"; }))
      << "clipboard: " << clipboard << "\n" << app.log();
  EXPECT_EQ(app.log_count("--copy-last: clipboard write failed"), 0u) << app.log();
  EXPECT_EQ(app.log_count("--copy-last: no dictations yet"), 1u);
}

TEST(SecondLaunchE2e, RelaunchAppReopensTheRealBinaryUnderANewPid) {
  TempEnv env;
  Xvfb x;
  ASSERT_TRUE(x.start()) << x.error();
  OrvaloInstance app(env, desktop(x, {{"ORVALO_TEST_HOOKS", "1"}}));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  EXPECT_TRUE(eventually([&] { return app.published_pid() == app.pid(); })) << app.log();
  // The page's bridge must be there to carry the call.
  ASSERT_TRUE(eventually([&] { return app.output().find("[ui] page loaded") != std::string::npos; })) << app.output();

  // The command as the page calls it, sent through the test route of the running instance.
  auto r = app.second_launch({"orvalo://test-hook/invoke/relaunch_app"});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_TRUE(eventually([&] { return app.log_count("Relaunch requested from Debug settings") == 1; })) << app.log();
  ASSERT_TRUE(app.wait_for_exit()) << "the instance did not quit\n" << app.log();

  std::optional<pid_t> fresh;
  EXPECT_TRUE(eventually([&] {
    fresh = app.published_pid();
    return fresh && *fresh != app.pid() && ::kill(*fresh, 0) == 0;
  })) << app.log() << "\nwaiter log: " << read_file(env.runtime_dir() / "orvalo-relaunch.log");
  if (fresh) {
    auto running = orvalo::testing::orvalo_processes_with_home(env.home());
    EXPECT_NE(std::find(running.begin(), running.end(), *fresh), running.end()) << "pid " << *fresh;
  }
  const std::string waiter_log = read_file(env.runtime_dir() / "orvalo-relaunch.log");
  EXPECT_NE(waiter_log.find(std::to_string(app.pid()) + " exited; reopened Orvalo: started "), std::string::npos)
      << waiter_log;
  // The reopened instance took over the hand-off socket the old one left behind.
  ASSERT_TRUE(eventually([&] { return app.log_count("Opening main window") >= 2; })) << app.log();
  r = app.second_launch({"--toggle-transcription"});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_TRUE(eventually([&] { return coordinator_inputs(app.log()).size() == 1; })) << app.log();
}

// A launch without any display cannot build the desktop shell: alone, with no display named, it
// says so and ends with status 1 without waiting; with a display named that cannot be opened (a
// session that is still starting) it says so at once and hands its flag over once the first
// instance answers. Never the abort of a panic.
TEST(SecondLaunchE2e, WithoutADisplayALaunchHandsOverToAStartingInstanceOrEndsWithAMessage) {
  const std::map<std::string, std::optional<std::string>> no_display = {
      {"ORVALO_SHELL", std::nullopt}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
  {
    TempEnv env;
    OrvaloInstance lone(env, {.env = no_display, .args = {"--toggle-transcription"}});
    ASSERT_TRUE(lone.start());
    ASSERT_TRUE(lone.wait_for_exit(std::chrono::seconds(90))) << lone.output();
    EXPECT_EQ(lone.exit_status(), 1) << lone.output();
    EXPECT_NE(lone.output().find("orvalo: cannot start: cannot open the display"), std::string::npos) << lone.output();
    EXPECT_EQ(lone.output().find("waiting for an Orvalo"), std::string::npos) << lone.output();
  }
  // A display of that name has no server: nothing listens on its socket. "unix/" keeps Xlib
  // from trying TCP port 6000 + N on 127.0.0.1 after the socket, where a fake of another test
  // may listen and never answer.
  const std::map<std::string, std::optional<std::string>> dead_display = {
      {"ORVALO_SHELL", std::nullopt}, {"DISPLAY", "unix/:4093"}, {"WAYLAND_DISPLAY", std::nullopt}};
  TempEnv env;
  const fs::path record = env.root() / "record.txt";
  OrvaloInstance early(env, {.env = dead_display, .args = {"--toggle-transcription"}});
  ASSERT_TRUE(early.start());
  // The reason is given before the wait, not at its end.
  ASSERT_TRUE(eventually([&] { return early.output().find("waiting for an Orvalo that is starting") != std::string::npos; }))
      << early.output();
  OrvaloInstance app(env, headless(record));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  ASSERT_TRUE(early.wait_for_exit(std::chrono::seconds(90))) << early.output();
  EXPECT_EQ(early.exit_status(), 0) << early.output();
  // The instance got the flag (it may come before the coordinator is up, which then drops it).
  EXPECT_TRUE(eventually([&] { return app.log_count("Remote control: --toggle-transcription") == 1; })) << app.log();
}

}  // namespace
}  // namespace orvalo::app
