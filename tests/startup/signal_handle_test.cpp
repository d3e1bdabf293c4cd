#include "signal_handle/signal_handle.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "logging/log.h"
#include "managers/coordinator/coordinator.h"
#include "shell/app.h"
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

// In a child process: installs the channel and the signal thread, raises SIGUSR1 then SIGUSR2
// and exits with the number of "transcribe" presses the coordinator received (waiting for
// `expected` of them, or for the ignore lines when control is off).
int child_run(bool control_on, std::size_t expected) {
  auto app = headless_app();
  if (!app) return 100;
  logging::LogCapture capture;
  auto [coordinator, rx] = TranscriptionCoordinator::create();
  std::thread([&app, rx = std::move(rx)]() mutable { TranscriptionCoordinator::run(*app, std::move(rx)); }).detach();
  app->manage(coordinator);
  auto channel = SignalChannel::install();
  if (!channel) return 101;
  start_signal_thread(*app, std::move(*channel), control_on);
  ::raise(SIGUSR1);
  ::raise(SIGUSR2);
  for (int i = 0; i < 10000; ++i) {
    if (control_on && TranscriptionCoordinator::received().size() >= expected) break;
    if (!control_on && capture.contains("Ignoring SIGUSR1") && capture.contains("Ignoring SIGUSR2")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto got = TranscriptionCoordinator::received();
  for (const auto& c : got) {
    auto* input = std::get_if<CoordinatorCommand::Input>(&c.value);
    if (!input || input->binding_id != "transcribe" || !input->pressed || input->push_to_talk) return 102;
    if (input->hotkey != "SIGUSR1" && input->hotkey != "SIGUSR2") return 103;
  }
  if (!control_on && !(capture.contains("Ignoring SIGUSR1") && capture.contains("Ignoring SIGUSR2"))) return 104;
  return static_cast<int>(got.size());
}

int in_child(bool control_on, std::size_t expected) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(child_run(control_on, expected));
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SignalControl, SignalsReachTheCoordinatorWhenOn) {
  EXPECT_EQ(in_child(true, 2), 2);
}

TEST(SignalControl, SignalsAreOnlyLoggedWhenOff) {
  EXPECT_EQ(in_child(false, 0), 0);
}

}  // namespace
}  // namespace orvalo::signal_handle
