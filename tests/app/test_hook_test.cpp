#include "app/test_hook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "actions/action_environment.h"
#include "app/context.h"
#include "app/second_launch.h"
#include "logging/log.h"
#include "main_window/main_window.h"
#include "managers/coordinator/coordinator.h"
#include "managers/history/manager.h"
#include "shell/headless_backend.h"
#include "support/temp_env.h"

namespace orvalo::app {
namespace {

struct Calls {
  std::mutex mutex;
  std::vector<std::string> commands;
};

std::unique_ptr<shell::App> headless_app(std::shared_ptr<Calls> calls) {
  shell::AppOptions options;
  options.backend = shell::BackendKind::Headless;
  shell::Context context;
  context.windows = {main_window::main_window_config()};
  auto app = shell::AppBuilder()
                 .options(options)
                 .invoke_handler([calls](std::string_view, std::string_view command, std::string_view,
                                         shell::Responder reply) {
                   std::lock_guard lock(calls->mutex);
                   calls->commands.emplace_back(command);
                   reply({command == "relaunch_app", command == "relaunch_app" ? "null" : "\"refused\""});
                 })
                 .build(context);
  EXPECT_TRUE(app);
  return std::move(*app);
}

TEST(TestHook, CommandNamesOfTheRoute) {
  struct Case {
    std::string arg;
    std::optional<std::string> command;
  } cases[] = {
      {"orvalo://test-hook/invoke/relaunch_app", "relaunch_app"},
      {"orvalo://test-hook/invoke/get_app_settings2", "get_app_settings2"},
      {"orvalo://test-hook/invoke/", std::nullopt},
      {"orvalo://test-hook/invoke/relaunch_app?x=1", std::nullopt},
      {"orvalo://test-hook/invoke/Relaunch", std::nullopt},
      {"orvalo://test-hook/invoke/plugin:app|name", std::nullopt},
      {"orvalo://meeting/42", std::nullopt},
      {"--relaunch-app", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(test_hook_command(c.arg), c.command) << c.arg;

  struct CallCase {
    std::string arg;
    std::optional<TestHookCall> call;
  } calls[] = {
      {"orvalo://test-hook/invoke/relaunch_app", TestHookCall{"relaunch_app", "{}"}},
      {"orvalo://test-hook/invoke/play_test_sound?{\"soundType\": \"start\"}",
       TestHookCall{"play_test_sound", "{\"soundType\": \"start\"}"}},
      // As written: a key given twice reaches the command's decoders.
      {"orvalo://test-hook/invoke/show_meeting_prompt?{\"data\":{\"kind\":\"a\",\"kind\":\"b\"}}",
       TestHookCall{"show_meeting_prompt", "{\"data\":{\"kind\":\"a\",\"kind\":\"b\"}}"}},
      {"orvalo://test-hook/invoke/relaunch_app?{} x", std::nullopt},
      {"orvalo://test-hook/invoke/relaunch_app?x=1", std::nullopt},   // not a JSON object
      {"orvalo://test-hook/invoke/relaunch_app?[1]", std::nullopt},
      {"orvalo://test-hook/invoke/Relaunch?{}", std::nullopt},
      {"orvalo://meeting/42?{}", std::nullopt},
  };
  for (const auto& c : calls) EXPECT_EQ(test_hook_call(c.arg), c.call) << c.arg;
}

TEST(TestHook, OffWithoutTheVariableSoTheLinkOnlyShowsTheWindow) {
  orvalo::testing::TempEnv env;
  env.set(kTestHooksEnv, std::nullopt);
  auto calls = std::make_shared<Calls>();
  auto app = headless_app(calls);
  enable_test_hooks_from_env(*app);
  app->headless()->clear_recordings();
  handle_second_launch(*app, {"orvalo", "orvalo://test-hook/invoke/relaunch_app"}, "/");
  app->headless()->flush();
  EXPECT_TRUE(calls->commands.empty());
  const auto recorded = app->headless()->calls();
  EXPECT_NE(std::find(recorded.begin(), recorded.end(), "show main"), recorded.end());

  // Any other value than "1" keeps it off too.
  env.set(kTestHooksEnv, "yes");
  enable_test_hooks_from_env(*app);
  EXPECT_FALSE(handle_test_hook(*app, {"orvalo", "orvalo://test-hook/invoke/relaunch_app"}));
  EXPECT_TRUE(calls->commands.empty());
}

// The log says whether the command answered; the answer itself (which may hold settings or
// credentials) goes only to the headless record file.
TEST(TestHook, OnCallsTheCommandAsThePageWouldAndRecordsTheAnswerOnlyInTheRecordFile) {
  orvalo::testing::TempEnv env;
  env.set(kTestHooksEnv, "1");
  const auto record = env.root() / "record.txt";
  env.set(shell::kHeadlessRecordEnv, record.string());
  auto calls = std::make_shared<Calls>();
  auto app = headless_app(calls);
  logging::LogCapture capture;
  enable_test_hooks_from_env(*app);
  handle_second_launch(*app, {"orvalo", "orvalo://test-hook/invoke/relaunch_app"}, "/");
  handle_second_launch(*app, {"orvalo", "orvalo://test-hook/invoke/other"}, "/");
  EXPECT_EQ(calls->commands, (std::vector<std::string>{"relaunch_app", "other"}));
  EXPECT_TRUE(capture.contains("Test hook: relaunch_app answered ok"));
  EXPECT_TRUE(capture.contains("Test hook: other answered error"));
  EXPECT_FALSE(capture.contains("refused"));
  const std::string recorded = orvalo::testing::read_file(record);
  EXPECT_NE(recorded.find("test-hook relaunch_app ok null\n"), std::string::npos) << recorded;
  EXPECT_NE(recorded.find("test-hook other error \"refused\"\n"), std::string::npos) << recorded;
  // Not a route argument: the ordinary second launch.
  EXPECT_FALSE(handle_test_hook(*app, {"orvalo", "--toggle-transcription"}));
}

TEST(SecondLaunchRegistration, RegisteredTargetsReachTheCoordinatorAndTheHistoryFile) {
  orvalo::testing::TempEnv env;
  auto app = headless_app(std::make_shared<Calls>());
  // Before the registration: no targets, the coordinator is reported missing.
  {
    logging::LogCapture capture;
    handle_second_launch(*app, {"orvalo", "--toggle-transcription"}, "/");
    EXPECT_TRUE(capture.contains("TranscriptionCoordinator not initialized"));
  }
  auto [coordinator, rx] = managers::coordinator::TranscriptionCoordinator::create();
  app->manage(coordinator);
  app->manage(std::make_shared<managers::history::HistoryManager>("/data/history.db", managers::history::HistoryManagerDeps{}));
  register_second_launch_targets(*app, [] {
    settings::AppSettings s;
    s.agent_enabled = s.experimental_enabled = true;
    return s;
  });

  using Command = managers::coordinator::CoordinatorCommand;
  auto next = [&rx] {
    auto r = rx.recv_for(std::chrono::seconds(5));
    return r.value;
  };
  handle_second_launch(*app, {"orvalo", "--stop-transcription"}, "/");
  EXPECT_EQ(next(), (std::optional<Command>(Command{Command::Input{"transcribe", "CLI", false, true}})));
  handle_second_launch(*app, {"orvalo", "--quick-ask"}, "/");
  EXPECT_EQ(next(), (std::optional<Command>(Command{Command::Input{"quick_ask", "CLI", true, true}})));
  {
    logging::LogCapture capture;
    handle_second_launch(*app, {"orvalo", "--cancel"}, "/");
    EXPECT_EQ(next(), (std::optional<Command>(Command{Command::Cancel{}})));
    EXPECT_TRUE(capture.contains("Initiating operation cancellation..."));
  }
  auto targets = app->state().try_get<SecondLaunchTargets>();
  ASSERT_TRUE(targets);
  EXPECT_EQ(targets->history_database(), std::optional<std::filesystem::path>("/data/history.db"));
  // --read-aloud presses the read-aloud binding as the shortcut would, with the shortcut text "CLI".
  ASSERT_TRUE(targets->read_aloud);
  std::vector<std::string> pressed;
  auto actions_env = actions::environment();
  actions_env.read_aloud_start = [&pressed](shell::App&, const std::string& binding, const std::string& shortcut) {
    pressed.push_back(binding + " " + shortcut);
  };
  {
    actions::ScopedEnvironment scoped(std::move(actions_env));
    logging::LogCapture capture;
    handle_second_launch(*app, {"orvalo", "--read-aloud"}, "/");
    EXPECT_TRUE(capture.contains("Remote control: --read-aloud"));
  }
  EXPECT_EQ(pressed, (std::vector<std::string>{"read_aloud CLI"}));
  // The meeting pause finds no meeting manager and does nothing.
  ASSERT_TRUE(targets->toggle_meeting_pause);
  targets->toggle_meeting_pause();
}

}  // namespace
}  // namespace orvalo::app
