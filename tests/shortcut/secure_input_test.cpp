// The secure-input monitor with a fake probe and a manual sleeper: the first check 20 s after the
// start, the holder named by its process name, what each backend does, and the name rules.
#include "secure_input/secure_input.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "logging/log.h"
#include "shortcut/shortcut_fixture.h"
#include "support/manual_sleeper.h"
#include "support/orvalo_instance.h"

// POSIX leaves the declaration of environ to the program; posix_spawnp needs it to hand the child
// this process's environment.
extern char** environ;

namespace orvalo::testing {
namespace {

using namespace std::chrono_literals;
using settings::KeyboardImplementation;

// A child process that only waits, so that /proc has a real name for its pid.
struct SleepingChild {
  SleepingChild() {
    const char* argv[] = {"sleep", "60", nullptr};
    EXPECT_EQ(posix_spawnp(&pid, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  }
  // The kill comes first because waitpid alone would block until the sleep ran out, and the wait
  // is needed because a killed child that is not reaped stays behind as a zombie.
  ~SleepingChild() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  pid_t pid = -1;
};

class SecureInput : public BackendTest {
 protected:
  SecureInput() {
    *secure_input::SECURE_INPUT_FALLBACK.lock() = {};
    // One binding for each side of the fall-back: "fn" is refused by the shell's service, while
    // "ctrl+command+r" is a chord it accepts.
    store->change([](settings::AppSettings& s) {
      s.bindings["transcribe"].current_binding = "fn";
      s.bindings["read_aloud"].current_binding = "ctrl+command+r";
    });
  }
  ~SecureInput() override {
    // The order matters: the interrupt ends the monitor's sleep, the join waits for its thread,
    // and only then is the global fall-back list cleared. The base destructor resets the app
    // afterwards, so the thread that uses it must be gone by then; destroying a joinable
    // std::thread would also terminate the program.
    sleeper->interrupt();
    if (thread.joinable()) thread.join();
    *secure_input::SECURE_INPUT_FALLBACK.lock() = {};
  }
  secure_input::SecureInputDeps deps() {
    // Only the probe and the sleeper are replaced. The process name lookup stays the real one,
    // which is why the tests need a living child.
    secure_input::SecureInputDeps d = secure_input::real_secure_input_deps();
    d.probe = [this] { return secure_input::SecureInputProbe{on.load(), holder}; };
    d.sleeper = sleeper;
    return d;
  }
  void run_monitor() {
    thread = std::thread([this] { secure_input::secure_input_monitor(*app, emitter, deps()); });
  }

  std::shared_ptr<ManualSleeper> sleeper = std::make_shared<ManualSleeper>();
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  // Atomic because the test flips it while the monitor's thread reads it through the probe. The
  // holder has no such protection and must be set before run_monitor.
  std::atomic<bool> on{false};
  std::optional<pid_t> holder;
  std::thread thread;
};

TEST_F(SecureInput, OnAtTheFirstCheckIsAnnouncedAfterTwentySecondsNamingTheHolder) {
  SleepingChild child;
  holder = child.pid;
  on = true;
  store->change([](settings::AppSettings& s) { s.keyboard_implementation = KeyboardImplementation::Shell; });
  logging::LogCapture log;
  run_monitor();
  // Time may be advanced only once the monitor is asleep, or the step could pass before its sleep
  // began.
  ASSERT_TRUE(sleeper->wait_for_settled_sleepers(1, 5s));
  // 19,999 ms and then 1 ms add up to exactly 20 s, which pins the first check from both sides.
  sleeper->advance(19'999ms);
  ASSERT_TRUE(sleeper->wait_for_settled_sleepers(1, 5s));
  EXPECT_TRUE(emitter->named("secure-input-changed").empty()) << "not before 20 s";
  sleeper->advance(1ms);
  ASSERT_TRUE(eventually([&] { return emitter->named("secure-input-changed").size() == 1; }, 5s));
  auto event = emitter->named("secure-input-changed")[0];
  EXPECT_EQ(event.window, "main");
  EXPECT_EQ(event.payload, (nlohmann::json{{"active", true}, {"app", "sleep"}}));
  EXPECT_TRUE(log.contains("secure input ACTIVE (held by sleep) — letter-chord shortcuts are dead system-wide"));
  EXPECT_TRUE(secure_input::SECURE_INPUT_FALLBACK.lock()->empty()) << "the shell's service already serves everything";

  // Still on 5 s later: nothing new. Off: announced with no name.
  ASSERT_TRUE(sleeper->wait_for_settled_sleepers(1, 5s));
  sleeper->advance(5s);
  // The monitor is asleep again only after it has finished the check, so the unchanged count below
  // means "checked and silent", not "not checked yet".
  ASSERT_TRUE(sleeper->wait_for_settled_sleepers(1, 5s));
  EXPECT_EQ(emitter->named("secure-input-changed").size(), 1u);
  on = false;
  sleeper->advance(5s);
  ASSERT_TRUE(eventually([&] { return emitter->named("secure-input-changed").size() == 2; }, 5s));
  // The release carries a null app even though the holder is still set in the fixture.
  EXPECT_EQ(emitter->named("secure-input-changed")[1].payload, (nlohmann::json{{"active", false}, {"app", nullptr}}));
  EXPECT_TRUE(log.contains("secure input released — shortcuts restored"));
}

TEST_F(SecureInput, UnderTheHookOnlyWhatTheShellServiceTakesIsTried) {
  ::unsetenv("DISPLAY");  // the shell's service cannot register here: each attempt is logged
  store->change([](settings::AppSettings& s) {
    s.keyboard_implementation = KeyboardImplementation::NimboKeys;
    s.transforms_enabled = false;
  });
  holder = std::nullopt;
  on = true;
  logging::LogCapture log;
  // No thread and no sleeping here: check() runs one round on the test's own thread, so its
  // results can be read right after it.
  secure_input::SecureInputMonitor monitor(*app, emitter, deps());
  monitor.check();
  EXPECT_TRUE(log.contains("secure input ACTIVE (held by unknown app)"));
  EXPECT_EQ(emitter->named("secure-input-changed").at(0).payload, (nlohmann::json{{"active", true}, {"app", nullptr}}));
  EXPECT_TRUE(log.contains("secure-input fallback: could not register read_aloud: Couldn't register shortcut "
                           "'ctrl+command+r': Cannot open the X display"));
  // "transcribe" is bound to fn, which the shell's service refuses, and the transform slots are
  // off. The colon after the id keeps a longer id with the same beginning from matching.
  for (const char* skipped : {"transcribe", "cancel", "transform_1", "quick_ask"})
    EXPECT_FALSE(log.contains(std::string("could not register ") + skipped + ":")) << skipped;
  // An attempt that failed leaves no entry, so the list holds no shortcut that was not really
  // registered.
  EXPECT_TRUE(secure_input::SECURE_INPUT_FALLBACK.lock()->empty());
}

TEST(SecureInputHolder, TheNameIsTheLastPathPieceWithoutApp) {
  // Surrounding white space goes first, then the path up to the last slash, then a ".app" ending.
  // "/" and ".app" have nothing left after that and give no name instead of an empty one.
  const std::pair<const char*, std::optional<std::string>> rows[] = {
      {"sleep\n", "sleep"},
      {"/Applications/Secret Keeper.app", "Secret Keeper"},
      {"/usr/bin/pinentry", "pinentry"},
      {"  keepassxc  ", "keepassxc"},
      {"", std::nullopt},
      {"/", std::nullopt},
      {".app", std::nullopt},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(secure_input::holder_name(text), want) << text;
}

TEST(SecureInputHolder, ThisPlatformsProbeIsAlwaysOffAndProcReadsNames) {
  auto d = secure_input::real_secure_input_deps();
  EXPECT_FALSE(d.probe().enabled);
  SleepingChild child;
  // The lookup is polled because the child may need a moment before /proc shows it under its new
  // name.
  EXPECT_TRUE(eventually([&] { return d.process_name(child.pid) == std::optional<std::string>("sleep"); }, 5s));
  EXPECT_EQ(d.process_name(-5), std::nullopt);
}

}  // namespace
}  // namespace orvalo::testing
