#include "signal_handle/signal_handle.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

#include "logging/log.h"
#include "actions/shortcut_actions.h"
#include "managers/coordinator/coordinator.h"
#include "platform/shared_library.h"
#include "shell/app.h"
#include "shell/webkit_signals.h"
#include "support/fake_clock.h"
#include "support/process.h"
#include "support/temp_env.h"

namespace orvalo::signal_handle {
namespace {
using managers::coordinator::CoordinatorCommand;
using managers::coordinator::TranscriptionCoordinator;

std::unique_ptr<shell::App> headless_app() {
  shell::AppOptions options;
  options.backend = shell::BackendKind::Headless;
  auto app = shell::AppBuilder().options(options).build(shell::Context{});
  return app ? std::move(*app) : nullptr;
}

TEST(SignalControl, OnlyExactlyOneTurnsItOn) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"0", false}, {"true", false}, {" 1", false}, {"1 ", false}, {"1", true}};
  for (const auto& [value, on] : cases) {
    testing::TempEnv env;
    env.set(kSignalControlEnv, value);
    EXPECT_EQ(signal_control_from_env(), on) << value.value_or("(unset)");
  }
}

TEST(SignalControl, MissingCoordinatorWarns) {
  logging::LogCapture capture;
  auto app = headless_app();
  ASSERT_TRUE(app);
  handle_signal(*app, "SIGUSR1", true);
  EXPECT_EQ(capture.messages(logging::Level::Warn), std::vector<std::string>{"TranscriptionCoordinator not initialized"});
  handle_signal(*app, "SIGUSR2", false);
  EXPECT_TRUE(capture.contains("Ignoring SIGUSR2: signal remote-control is off (set ORVALO_SIGNAL_CONTROL=1 to enable; "
                               "use orvalo --toggle-transcription instead)"));
}

// A dictation action that records what the coordinator asked of it.
struct Recorder final : actions::ShortcutAction {
  std::mutex mutex;
  std::vector<std::string> calls;
  bool recording = false;
  void start(shell::App&, const std::string& id, const std::string& hotkey) override {
    std::lock_guard lock(mutex);
    calls.push_back("start " + id + " " + hotkey);
    recording = true;
  }
  void stop(shell::App&, const std::string& id, const std::string& hotkey) override {
    std::lock_guard lock(mutex);
    calls.push_back("stop " + id + " " + hotkey);
    recording = false;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
};

// In a child process, with ORVALO_SIGNAL_CONTROL set to `control`: installs the channel and the
// signal thread beside the real coordinator (on a fake clock, with a recording action), raises
// `first` and, once that was handled and a second has passed on the clock, `second`. Exit status:
// 0 when the action saw exactly `expected`, else a code that says what went wrong.
// The fake clock, counting the coordinator's reads: a press is handled once the coordinator has
// read the clock for it and, when it starts a recording, again for the recording's start.
class CountingClock final : public core::Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return clock_.now(); }
  std::chrono::steady_clock::time_point monotonic() const override {
    reads_.fetch_add(1);
    return clock_.monotonic();
  }
  void advance(std::chrono::nanoseconds by) { clock_.advance(by); }
  int reads() const { return reads_.load(); }

 private:
  testing::FakeClock clock_;
  mutable std::atomic<int> reads_{0};
};

int child_run(const char* control, int first, int second, std::vector<std::string> expected) {
  ::setenv(kSignalControlEnv, control, 1);
  shell::reserve_webkit_gc_signal();  // as the process entry does
  auto app = headless_app();
  if (!app) return 100;
  logging::LogCapture capture;
  CountingClock clock;
  auto action = std::make_shared<Recorder>();
  managers::coordinator::CoordinatorDeps deps;
  deps.clock = &clock;
  deps.find_action = [action](std::string_view) -> std::shared_ptr<actions::ShortcutAction> { return action; };
  deps.is_recording = [action] {
    std::lock_guard lock(action->mutex);
    return action->recording;
  };
  deps.cancel_recording = [] {};
  deps.cancel_transcription = [] {};
  deps.close_quick_ask_session = [] {};
  deps.quick_ask_running = [] { return false; };
  deps.agent_panel_active = [] { return false; };
  app->manage(TranscriptionCoordinator::start(*app, deps));
  auto channel = SignalChannel::install();
  if (!channel) return 101;
  start_signal_thread(*app, std::move(*channel), signal_control_from_env());
  auto wait = [&](auto done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  };
  auto ignored = [&](int signo) {
    return capture.contains(std::string("Ignoring ") + (signo == SIGUSR1 ? "SIGUSR1" : "SIGUSR2") + ": signal");
  };
  ::raise(first);
  // The recording's start time is read after the action has started: the clock moves on only once
  // it has been read, or the second press would come "too soon" after it.
  if (!wait([&] { return (action->count() == 1 && clock.reads() >= 2) || ignored(first); })) return 102;
  clock.advance(std::chrono::seconds(1));
  ::raise(second);
  if (!wait([&] { return action->count() == expected.size() && (expected.size() == 2 || ignored(second)); }))
    return 103;
  std::lock_guard lock(action->mutex);
  return action->calls == expected ? 0 : 104;
}

int in_child(const char* control, int first, int second, std::vector<std::string> expected) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(child_run(control, first, second, std::move(expected)));
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SignalControl, TwoSignalsStartThenStopADictationWhenOn) {
  EXPECT_EQ(in_child("1", SIGUSR1, SIGUSR1, {"start transcribe SIGUSR1", "stop transcribe SIGUSR1"}), 0);
  EXPECT_EQ(in_child("1", SIGUSR2, SIGUSR2, {"start transcribe SIGUSR2", "stop transcribe SIGUSR2"}), 0);
}

TEST(SignalControl, SignalsAreOnlyLoggedWhenNotExactlyOne) {
  EXPECT_EQ(in_child("true", SIGUSR1, SIGUSR2, {}), 0);
  EXPECT_EQ(in_child("01", SIGUSR1, SIGUSR1, {}), 0);
}

TEST(WebKitSignal, TheEngineIsMovedOffOurSignalsUnlessTheUserNamedOne) {
  {
    testing::TempEnv env;
    env.set(shell::kWebKitGcSignalEnv, std::nullopt);
    EXPECT_EQ(shell::webkit_gc_signal(), SIGUSR1);  // the engine's own choice
    EXPECT_EQ(shell::reserve_webkit_gc_signal(), shell::default_webkit_gc_signal());
    EXPECT_EQ(shell::webkit_gc_signal(), shell::default_webkit_gc_signal());
    // Handed to the engine when WebKit opens, never put in the environment: the engine reads each
    // JSC_ variable as an option of its own and complains of this one in every process.
    EXPECT_EQ(std::getenv(shell::kWebKitGcSignalEnv), nullptr);
    for (int ours : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT}) EXPECT_NE(shell::webkit_gc_signal(), ours);
  }
  {
    testing::TempEnv env;
    env.set(shell::kWebKitGcSignalEnv, "12");
    EXPECT_EQ(shell::reserve_webkit_gc_signal(), SIGUSR2);
    EXPECT_EQ(std::string(std::getenv(shell::kWebKitGcSignalEnv)), "12");
  }
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"40", 40}, {" 40", 40}, {"+40", 40}, {"40 and more", 40}, {"", std::nullopt}, {"abc", std::nullopt},
      {"-10", std::nullopt}, {"0", std::nullopt}, {"100000", std::nullopt}};
  for (const auto& [value, signo] : cases) EXPECT_EQ(shell::parse_webkit_gc_signal(value), signo) << value;
}

// In a child process with JSC_SIGNAL_FOR_GC unset: opens the web engine (JavaScriptCore, which
// WebKitGTK loads), hands it the reserved signal and starts it with a JavaScript context, or starts
// it first when `started_first`. The exit status has bit 0 set when the hand-off succeeded, bit 1
// when the process then catches default_webkit_gc_signal() (the engine's handler), bit 2 when it
// catches SIGUSR1, bit 3 when webkit_gc_signal() names the default signal, bit 4 when it names
// SIGUSR1 and bit 5 when the environment names a signal.
int engine_in_child(bool started_first) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::unsetenv(shell::kWebKitGcSignalEnv);
    shell::reserve_webkit_gc_signal();
    auto engine = platform::SharedLibrary::open("libjavascriptcoregtk-4.1.so.0");
    if (!engine) ::_exit(100);
    auto start = engine->symbol<void* (*)(void*)>("JSGlobalContextCreate");
    if (!start) ::_exit(101);
    if (started_first && (*start)(nullptr) == nullptr) ::_exit(102);
    const bool given = shell::give_webkit_its_gc_signal(*engine).has_value();
    if (!started_first && (*start)(nullptr) == nullptr) ::_exit(102);
    int bits = given ? 1 : 0;
    if (testing::catches_signal(::getpid(), shell::default_webkit_gc_signal())) bits |= 1 << 1;
    if (testing::catches_signal(::getpid(), SIGUSR1)) bits |= 1 << 2;
    if (shell::webkit_gc_signal() == shell::default_webkit_gc_signal()) bits |= 1 << 3;
    if (shell::webkit_gc_signal() == SIGUSR1) bits |= 1 << 4;
    if (std::getenv(shell::kWebKitGcSignalEnv) != nullptr) bits |= 1 << 5;
    ::_exit(bits);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WebKitSignal, TheEngineTakesTheReservedSignalFromItsOwnCallNotFromTheEnvironment) {
  // Handed over before the engine starts: its collector stops threads with the reserved signal,
  // SIGUSR1 stays free for ours, and the environment (which the web processes inherit) is untouched.
  EXPECT_EQ(engine_in_child(false), (1 << 0) | (1 << 1) | (1 << 3));
  // Too late once the engine has started: it keeps SIGUSR1, and the process knows it.
  EXPECT_EQ(engine_in_child(true), (1 << 2) | (1 << 4));
}

// In a child process with JSC_SIGNAL_FOR_GC set to `engine` (nullptr: as the process entry leaves
// it): every signal starts with a marker handler, the channel is installed, and the exit status has
// bit n set when signal n of (SIGUSR1, SIGUSR2, SIGTERM, SIGINT, the engine's) still has the marker.
extern "C" void marker_handler(int) {}
int untouched_after_install(const char* engine) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (engine) ::setenv(shell::kWebKitGcSignalEnv, engine, 1);
    else ::unsetenv(shell::kWebKitGcSignalEnv);
    shell::reserve_webkit_gc_signal();
    const int signals[] = {SIGUSR1, SIGUSR2, SIGTERM, SIGINT, shell::webkit_gc_signal()};
    struct sigaction marker {};
    marker.sa_handler = marker_handler;
    for (int signo : signals) ::sigaction(signo, &marker, nullptr);
    auto channel = SignalChannel::install();
    if (!channel) ::_exit(100);
    int bits = 0;
    for (int i = 0; i < 5; ++i) {
      struct sigaction now {};
      ::sigaction(signals[i], nullptr, &now);
      if (now.sa_handler == marker_handler) bits |= 1 << i;
    }
    ::_exit(bits);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SignalControl, TheWebEnginesSignalIsNeverTakenOver) {
  // As started: ours are all handled, the engine's is left to the engine.
  EXPECT_EQ(untouched_after_install(nullptr), 1 << 4);
  // A user who points the engine at SIGUSR1 or SIGUSR2 keeps it working; only that one is skipped.
  EXPECT_EQ(untouched_after_install("10"), (1 << 0) | (1 << 4));
  EXPECT_EQ(untouched_after_install("12"), (1 << 1) | (1 << 4));
}

}  // namespace
}  // namespace orvalo::signal_handle
