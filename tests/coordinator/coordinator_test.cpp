#include "managers/coordinator/coordinator.h"

#include <gtest/gtest.h>

#include <thread>

#include "logging/log.h"
#include "shell/app.h"
#include "support/temp_env.h"

namespace orvalo::managers::coordinator {
namespace {

std::unique_ptr<shell::App> headless_app() {
  shell::AppOptions options;
  options.backend = shell::BackendKind::Headless;
  auto app = shell::AppBuilder().options(options).build(shell::Context{});
  EXPECT_TRUE(app);
  return std::move(*app);
}

TEST(Coordinator, ReceivesEveryCommandInOrderAndExitsWhenSendersAreGone) {
  testing::TempEnv env;
  logging::LogCapture capture;
  auto app = headless_app();
  auto [coordinator, rx] = TranscriptionCoordinator::create();
  std::thread thread([&app, rx = std::move(rx)]() mutable { TranscriptionCoordinator::run(*app, std::move(rx)); });
  EXPECT_TRUE(app->manage(coordinator));
  ASSERT_EQ(try_state_transcription_coordinator(*app), coordinator);

  coordinator->send_input("transcribe", "SIGUSR1", true, false);
  coordinator->send(CoordinatorCommand{CoordinatorCommand::Cancel{}});
  coordinator->send(CoordinatorCommand{CoordinatorCommand::ProcessingFinished{}});
  coordinator->send(CoordinatorCommand{CoordinatorCommand::AutoStart{}});
  coordinator.reset();
  app.reset();  // the state map held the last sender
  thread.join();

  const std::vector<CoordinatorCommand> expected = {
      {CoordinatorCommand::Input{"transcribe", "SIGUSR1", true, false}},
      {CoordinatorCommand::Cancel{}},
      {CoordinatorCommand::ProcessingFinished{}},
      {CoordinatorCommand::AutoStart{}},
  };
  EXPECT_EQ(TranscriptionCoordinator::received(), expected);
  EXPECT_TRUE(capture.contains("Coordinator received Input transcribe SIGUSR1 pressed=true ptt=false"));
  EXPECT_TRUE(capture.contains("Transcription coordinator exited"));
}

TEST(Coordinator, InputToAnEndedCoordinatorIsDroppedWithAWarning) {
  logging::LogCapture capture;
  auto [coordinator, rx] = TranscriptionCoordinator::create();
  { auto gone = std::move(rx); }
  coordinator->send_input("transcribe", "CLI", true, false);
  EXPECT_EQ(capture.messages(logging::Level::Warn), std::vector<std::string>{"Transcription coordinator channel closed"});
}

TEST(Coordinator, AbsentBeforeRegistration) {
  auto app = headless_app();
  EXPECT_EQ(try_state_transcription_coordinator(*app), nullptr);
}

}  // namespace
}  // namespace orvalo::managers::coordinator
