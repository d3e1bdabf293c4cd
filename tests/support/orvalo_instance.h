// The real `orvalo` executable as a running instance for end-to-end tests, in the environment of
// the caller's TempEnv (the test process's environment plus `env`), its standard output and error
// in output_file(). Its sign-in callback listens on a free port (ORVALO_OAUTH_CALLBACK_PORT=0)
// unless `env` or the test's environment names one, so instances run side by side never share it. Destroying the object (or stop()) ends the instance and every other `orvalo`
// process that runs with this TempEnv's HOME: a relaunched instance or a relaunch waiter lives
// in a session of its own and is not our child, yet must not outlive the test.
//
//   TempEnv env;
//   OrvaloInstance app(env, {.env = {{"ORVALO_SHELL", "headless"}}});
//   ASSERT_TRUE(app.start()) << app.output();
//   ASSERT_TRUE(app.wait_until_ready()) << app.log();
//   auto r = app.second_launch({"--toggle-transcription"});   // exit 0 once handed over
//   EXPECT_TRUE(eventually([&] { return app.log_count("Coordinator received") == 1; }));
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"
#include "support/temp_env.h"

namespace orvalo::testing {

// Checks `probe` every 50 ms until it holds or `limit` has passed; true when it held.
template <typename F>
bool eventually(F probe, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (probe()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::usleep(50'000);
  }
}

// How many times `needle` occurs in `text`.
std::size_t count_of(const std::string& text, const std::string& needle);

class OrvaloInstance {
 public:
  struct Options {
    std::map<std::string, std::optional<std::string>> env;  // overrides; nullopt unsets
    std::vector<std::string> args;                           // after the program path
    std::optional<std::filesystem::path> binary;             // default: the build's orvalo
  };

  OrvaloInstance(const TempEnv& env, Options options);
  ~OrvaloInstance();
  OrvaloInstance(const OrvaloInstance&) = delete;
  OrvaloInstance& operator=(const OrvaloInstance&) = delete;

  // Forks and executes the binary; false when the fork failed.
  bool start();
  // Until the instance listens on the hand-off socket and its start-up has shown the main
  // window (the setup step has registered everything a second launch reaches).
  bool wait_until_ready(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Waits for our child to end (reaping it); false when it still runs after `limit`.
  bool wait_for_exit(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Ends every orvalo process of this TempEnv (SIGTERM, then SIGKILL after `grace`) and reaps ours.
  // A test whose instance has slow exit work to do (ending child processes) gives it more time.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

  pid_t pid() const { return pid_; }
  // The exit status once wait_for_exit() has reaped it (128 + signal when killed), else nullopt.
  std::optional<int> exit_status() const { return exit_status_; }
  const std::filesystem::path& binary() const { return binary_; }
  // Runs `orvalo <args>` as a second process in the instance's environment.
  ProcessResult second_launch(const std::vector<std::string>& args) const;

  std::filesystem::path data_dir() const;  // $XDG_DATA_HOME/com.tesk.orvalo
  std::string log() const;                 // logs/orvalo.log
  std::size_t log_count(const std::string& needle) const { return count_of(log(), needle); }
  std::filesystem::path output_file() const { return output_; }
  std::string output() const;
  // The pid runtime-state.json names, or nullopt while there is no readable file.
  std::optional<pid_t> published_pid() const;

 private:
  const TempEnv& env_;
  Options options_;
  std::filesystem::path binary_;
  std::filesystem::path output_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::optional<int> exit_status_;
};

// A headless instance without a display that records its shell calls in `record` and answers the
// test hooks; `more` is added to (or overrides) that environment.
OrvaloInstance::Options headless_with_hooks(const std::filesystem::path& record,
                                            std::map<std::string, std::optional<std::string>> more = {});

// The payloads the instance sent as `event` to window `label`, in the order of its headless record
// (its "event <label> <event> <json>" lines); a payload that is not JSON is a discarded value.
std::vector<nlohmann::json> recorded_events(const std::string& record, const std::string& label,
                                            const std::string& event);

// Calls commands of a running headless instance through the test route: a second launch opens
// "orvalo://test-hook/invoke/<command>?<json args>" and the instance writes
// "test-hook <command> ok <json>" (or "error <json>") into its headless record file.
//   testing::HookInvoker hooks(app, env.root() / "headless-record.txt");
//   EXPECT_EQ(hooks.invoke("toggle_pause_speaking"), "ok false");
class HookInvoker {
 public:
  HookInvoker(const OrvaloInstance& app, std::filesystem::path record) : app_(app), record_(std::move(record)) {}

  // "ok <json>" or "error <json>"; nothing when the launch failed or no answer came within `limit`.
  std::optional<std::string> invoke(const std::string& command, const std::string& args = "{}",
                                    std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    const auto nth = count_of(read_file(record_), "test-hook " + command + " ");
    auto r = app_.second_launch({"orvalo://test-hook/invoke/" + command + "?" + args});
    if (r.exit_code != 0) return std::nullopt;
    std::optional<std::string> answer;
    eventually([&] { return (answer = answer_of(command, nth)).has_value(); }, limit);
    return answer;
  }

  // The answer of the `nth` call (0-based) of `command` in the record, once written.
  std::optional<std::string> answer_of(const std::string& command, std::size_t nth) const {
    const std::string text = read_file(record_);
    const std::string marker = "test-hook " + command + " ";
    std::size_t at = 0, seen = 0;
    while ((at = text.find(marker, at)) != std::string::npos) {
      const auto end = text.find('\n', at);
      if (end == std::string::npos) return std::nullopt;
      if (seen++ == nth) return text.substr(at + marker.size(), end - at - marker.size());
      at = end;
    }
    return std::nullopt;
  }

 private:
  const OrvaloInstance& app_;
  std::filesystem::path record_;
};

// Calls a command through the test hook of a running instance made with headless_with_hooks
// (`call` is "name" or "name?{json}") and waits up to `limit` for one more record line
// "test-hook name <answer_start>..."; the failure names the answer and holds the record and log.
::testing::AssertionResult invoke_test_hook(OrvaloInstance& app, const std::filesystem::path& record,
                                            const std::string& call, const std::string& answer_start,
                                            std::chrono::milliseconds limit = std::chrono::seconds(60));

// The account's history.db below an instance's data folder, once start-up has made it.
std::optional<std::filesystem::path> find_history_database(const std::filesystem::path& data_dir);

// Pids of running `orvalo` processes (the build's, or `binary`) whose environment has HOME=`home`.
std::vector<pid_t> orvalo_processes_with_home(const std::filesystem::path& home,
                                              const std::optional<std::filesystem::path>& binary = std::nullopt);

}  // namespace orvalo::testing
