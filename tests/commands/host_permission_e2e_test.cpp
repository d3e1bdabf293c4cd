// The host queries and permission commands in the application as built: a headless instance
// with the test route on, each command called as the page would call it, its answer read from
// the log; the application list comes from a fixture data folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/desktop_session.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::OrvaloInstance;
using testing::TempEnv;

// The JSON the instance logged as the answer of `command`, once it has.
std::optional<std::string> answer_of(const OrvaloInstance& app, const std::string& command) {
  const std::string log = app.log();
  const std::string marker = "Test hook: " + command + " answered ok ";
  const auto at = log.rfind(marker);
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + marker.size();
  return log.substr(start, log.find('\n', start) - start);
}

std::optional<std::string> invoke(const OrvaloInstance& app, const std::string& command) {
  auto r = app.second_launch({"orvalo://test-hook/invoke/" + command});
  if (r.exit_code != 0) return std::nullopt;
  std::optional<std::string> answer;
  eventually([&] { return (answer = answer_of(app, command)).has_value(); }, std::chrono::seconds(20));
  return answer;
}

TEST(HostAndPermissionCommandsE2e, AnswersThroughTheRunningApplication) {
  TempEnv env;
  const fs::path shared = env.root() / "share";
  testing::write_file(shared / "applications/notes.desktop",
                      "[Desktop Entry]\nType=Application\nExec=/usr/bin/notes %U\nStartupWMClass=Notes\n");
  testing::write_file(shared / "applications/hidden.desktop",
                      "[Desktop Entry]\nType=Application\nExec=hidden\nNoDisplay=true\n");
  testing::write_file(env.data_home() / "applications/editor.desktop",
                      "[Desktop Entry]\nType=Application\nExec=editor\n");
  OrvaloInstance app(env, {.env = {{"ORVALO_SHELL", "headless"},
                                   {"ORVALO_TEST_HOOKS", "1"},
                                   {"DISPLAY", std::nullopt},
                                   {"XDG_DATA_DIRS", shared.string()}}});
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();

  EXPECT_EQ(invoke(app, "list_applications"), R"(["Notes","editor"])") << app.log();

  auto laptop = invoke(app, "is_laptop");
  ASSERT_TRUE(laptop) << app.log();
  EXPECT_TRUE(*laptop == "true" || *laptop == "false") << *laptop;

  EXPECT_EQ(invoke(app, "full_disk_access_status"), "true") << app.log();
  EXPECT_EQ(invoke(app, "local_calendar_status"), "\"not_determined\"") << app.log();

  // The built executable is not inside a bundle: its own path, the two fallback lines.
  auto diagnostic = invoke(app, "get_accessibility_diagnostic");
  ASSERT_TRUE(diagnostic) << app.log();
  auto d = nlohmann::json::parse(*diagnostic);
  EXPECT_EQ(fs::path(d["current_bundle_path"].get<std::string>()), fs::canonical(ORVALO_BIN));
  EXPECT_EQ(d["trusted_apps"].size(), 2u);
  EXPECT_EQ(d["current_bundle_is_trusted"], false);

  EXPECT_EQ(invoke(app, "dismiss_agent_disk_prompt"), "null") << app.log();
  auto stored = nlohmann::json::parse(testing::read_file(app.data_dir() / "settings_store.json"));
  EXPECT_EQ(stored["agent_disk_prompt_dismissed"], true);
}

// The desktop application (GTK, its own widgets on the accessibility bus) reading the bus from
// the command: the accessibility check answers true on a desktop whose bus answers.
TEST(HostAndPermissionCommandsE2e, AccessibilityCheckOnTheDesktop) {
  if (!testing::in_desktop_session()) {
    return testing::run_in_desktop_session("HostAndPermissionCommandsE2e.AccessibilityCheckOnTheDesktop",
                                           std::chrono::seconds(120));
  }
  testing::DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  TempEnv env;
  OrvaloInstance app(env, {.env = {{"ORVALO_SHELL", std::nullopt},
                                   {"ORVALO_TEST_HOOKS", "1"},
                                   {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                                   {"ORVALO_WEBVIEW_CONSOLE", "1"}}});
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  ASSERT_TRUE(eventually([&] { return app.output().find("[ui] page loaded") != std::string::npos; })) << app.output();
  EXPECT_EQ(invoke(app, "check_accessibility_with_fallback"), "true") << app.log();
  // Answered by the bus itself, not by the key-listener fallback.
  EXPECT_EQ(app.log_count("AXIsProcessTrusted returned false"), 0u) << app.log();
  // Asked again, from the same process: the bus connection is kept.
  auto r = app.second_launch({"orvalo://test-hook/invoke/check_accessibility_with_fallback"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_TRUE(eventually([&] { return app.log_count("Test hook: check_accessibility_with_fallback answered ok true") == 2; }))
      << app.log();
}

}  // namespace
}  // namespace orvalo::commands
