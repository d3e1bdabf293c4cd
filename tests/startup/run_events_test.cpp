#include "app/run_events.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "agent_bridge/bridge_info.h"
#include "app/setup.h"
#include "core/paths.h"
#include "local_llm/pack.h"
#include "local_llm/sidecar.h"
#include "logging/log.h"
#include "history/history_fixture.h"
#include "managers/meeting/manager.h"
#include "status/runtime_state.h"
#include "support/fake_clock.h"
#include "support/temp_env.h"
#include "tray/tray.h"

namespace orvalo::app {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RelaunchMarker, AgeRule) {
  struct Case {
    std::chrono::seconds age;  // negative: in the future
    bool fresh;
  };
  const Case cases[] = {{90s, true}, {120s, true}, {121s, false}, {-300s, true}};
  for (const auto& c : cases) {
    testing::TempEnv env;
    auto path = relaunch_marker_path();
    ASSERT_TRUE(path);
    fs::create_directories(path->parent_path());
    std::ofstream(*path).close();
    const auto mtime = std::chrono::system_clock::now() - c.age;
    fs::last_write_time(*path, std::chrono::file_clock::from_sys(mtime));
    orvalo::testing::FakeClock clock;
    clock.set_now(mtime + c.age);
    EXPECT_EQ(check_relaunch_marker(clock), c.fresh) << c.age.count();
    EXPECT_FALSE(fs::exists(*path));  // consumed whatever its age
  }
  testing::TempEnv env;
  EXPECT_FALSE(check_relaunch_marker(core::Clock::system()));  // absent
}

void write_bridge(const fs::path& file, const std::string& token) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << nlohmann::json{{"port", 4100}, {"token", token}, {"account_dir", "/x"}}.dump();
}

TEST(ExitCleanup, RemovesWhatThisRunPublished) {
  testing::TempEnv env;
  status::publish_startup();
  const fs::path runtime_file = status::runtime_state_paths().front();
  ASSERT_TRUE(fs::exists(runtime_file));
  const fs::path pid_file = *local_llm::model_dir() / local_llm::kPidFileName;
  fs::create_directories(pid_file.parent_path());
  std::ofstream(pid_file) << "4242\n";
  const fs::path bridge = *core::app_support_dir() / agent_bridge::kBridgeFileName;

  // The bridge never started in this process: its file (another instance's) stays.
  write_bridge(bridge, "theirs");
  exit_cleanup();
  EXPECT_FALSE(fs::exists(runtime_file));
  EXPECT_FALSE(status::snapshot().has_value());
  EXPECT_FALSE(fs::exists(pid_file));
  EXPECT_TRUE(fs::exists(bridge));

  // Two instances: this run's token differs from the newer instance's file, which stays.
  agent_bridge::set_agent_bridge_token("ours");
  exit_cleanup();
  EXPECT_TRUE(fs::exists(bridge));
  // Our own file goes; missing files are skipped silently.
  write_bridge(bridge, "ours");
  exit_cleanup();
  EXPECT_FALSE(fs::exists(bridge));
  exit_cleanup();
}

std::unique_ptr<shell::App> headless_app() {
  shell::AppOptions options;
  options.backend = shell::BackendKind::Headless;
  options.headless.monitors = {shell::Monitor{"screen", {0, 0}, {1920, 1080}, 1}};
  shell::Context context;
  shell::WindowConfig main;
  main.label = "main";
  context.windows = {main};
  auto app = shell::AppBuilder().options(options).on_window_event(on_window_event).build(context);
  EXPECT_TRUE(app);
  return std::move(*app);
}

TEST(RunEvents, ExitEmptiesTheHistoryDatabasesLog) {
  testing::HistoryFixture h;
  auto app = headless_app();
  app->state().manage(h.history);
  h.exec("INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text) "
         "VALUES ('f', 1, 0, 't', 'zq-deleted-before-exit');"
         "DELETE FROM transcription_history;");
  const fs::path log = h.history->db_path().string() + "-wal";
  ASSERT_NE(testing::read_file(log).find("zq-deleted-before-exit"), std::string::npos);

  shell::RunEvent event;
  event.kind = shell::RunEvent::Kind::Exit;
  on_run_event(*app, event);
  EXPECT_EQ(fs::file_size(log), 0u);
  EXPECT_EQ(testing::read_file(h.history->db_path()).find("zq-deleted-before-exit"), std::string::npos);
}

TEST(RunEvents, ReopenShowsTheMainWindow) {
  testing::TempEnv env;
  auto app = headless_app();
  ASSERT_TRUE(app->get_window("main")->hide());
  shell::RunEvent event;
  event.kind = shell::RunEvent::Kind::Reopen;
  logging::LogCapture capture;
  on_run_event(*app, event);
  EXPECT_TRUE(app->get_window("main")->is_visible().value_or(false));
  EXPECT_TRUE(capture.contains("macOS Dock reopen: has_visible_windows=false"));
}

TEST(WindowEvents, CloseHidesTheWindowWhenNoMeetingRecords) {
  testing::TempEnv env;
  auto app = headless_app();
  auto window = *app->get_window("main");
  shell::WindowEvent close;
  close.kind = shell::WindowEvent::Kind::CloseRequested;
  on_window_event(window, close);
  EXPECT_TRUE(close.close_prevented());
  EXPECT_FALSE(window.is_visible().value_or(true));

  // A meeting manager with nothing recording changes nothing: the window is hidden again. (A
  // recording meeting keeps the window: the meeting recorder's tests hold that case.)
  ASSERT_TRUE(window.show());
  managers::meeting::MeetingManagerDeps deps;
  deps.app = app.get();
  app->manage(std::make_shared<managers::meeting::MeetingManager>(std::move(deps)));
  shell::WindowEvent again;
  again.kind = shell::WindowEvent::Kind::CloseRequested;
  on_window_event(window, again);
  EXPECT_TRUE(again.close_prevented());
  EXPECT_FALSE(window.is_visible().value_or(true));
}

TEST(WindowEvents, ThemeChangeResetsTheTrayIcon) {
  testing::TempEnv env;
  auto app = headless_app();
  auto indicator = std::make_unique<shell::RecordingTrayIndicator>();
  auto* recorder = indicator.get();
  app->manage(std::make_shared<tray::TrayIcon>(std::move(indicator), "Orvalo v1"));
  tray::change_tray_icon(*app, tray::TrayState::Recording);
  const int menus = recorder->menu_count();
  shell::WindowEvent theme;
  theme.kind = shell::WindowEvent::Kind::ThemeChanged;
  theme.theme = shell::Theme::Dark;
  on_window_event(*app->get_window("main"), theme);
  EXPECT_EQ(tray::current_tray_state(), tray::TrayState::Idle);
  EXPECT_GT(recorder->menu_count(), menus);
}

TEST(Tray, VisibilityBeforeTheTrayExistsDoesNothing) {
  testing::TempEnv env;
  auto app = headless_app();
  logging::LogCapture capture;
  tray::set_tray_visibility(*app, false);
  EXPECT_TRUE(capture.records().empty());
}

}  // namespace
}  // namespace orvalo::app
