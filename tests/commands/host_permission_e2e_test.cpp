// The host queries and permission commands in the application as built: a headless instance
// with the test route on, each command called as the page would call it, its answer read from
// the log; the application list comes from a fixture data folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/build_paths.h"
#include "support/desktop_session.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::OrvaloInstance;
using testing::TempEnv;

// The JSON the instance wrote to its record file as the answer of `command`, once it has (the
// log names only the command and whether it answered).
std::optional<std::string> answer_of(const fs::path& record, const std::string& command) {
  const std::string text = testing::read_file(record);
  const std::string marker = "test-hook " + command + " ok ";
  const auto at = text.rfind(marker);
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + marker.size();
  const auto end = text.find('\n', start);
  if (end == std::string::npos) return std::nullopt;
  return text.substr(start, end - start);
}

fs::path record_of(const TempEnv& env) { return env.root() / "headless-record.txt"; }

std::optional<std::string> invoke(const OrvaloInstance& app, const TempEnv& env, const std::string& command) {
  auto r = app.second_launch({"orvalo://test-hook/invoke/" + command});
  if (r.exit_code != 0) return std::nullopt;
  std::optional<std::string> answer;
  eventually([&] { return (answer = answer_of(record_of(env), command)).has_value(); }, std::chrono::seconds(20));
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
                                   {"ORVALO_HEADLESS_RECORD", record_of(env).string()},
                                   {"DISPLAY", std::nullopt},
                                   {"XDG_DATA_DIRS", shared.string()}}});
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();

  EXPECT_EQ(invoke(app, env, "list_applications"), R"(["Notes","editor"])") << app.log();

  auto laptop = invoke(app, env, "is_laptop");
  ASSERT_TRUE(laptop) << app.log();
  EXPECT_TRUE(*laptop == "true" || *laptop == "false") << *laptop;

  EXPECT_EQ(invoke(app, env, "full_disk_access_status"), "true") << app.log();
  EXPECT_EQ(invoke(app, env, "local_calendar_status"), "\"not_determined\"") << app.log();

  // The built executable is not inside a bundle: its own path; without a display or a bus the
  // checks say so and the steps are this desktop's.
  auto diagnostic = invoke(app, env, "get_accessibility_diagnostic");
  ASSERT_TRUE(diagnostic) << app.log();
  auto d = nlohmann::json::parse(*diagnostic);
  EXPECT_EQ(fs::path(d["current_bundle_path"].get<std::string>()), fs::canonical(ORVALO_BIN));
  const std::vector<std::string> checks = {"Accessibility bus (AT-SPI): does not answer",
                                           "X11 display: none (DISPLAY is not set)",
                                           "Keyboard listener (XInput 2.2): does not open"};
  EXPECT_EQ(d["trusted_apps"].get<std::vector<std::string>>(), checks);
  EXPECT_EQ(d["current_bundle_is_trusted"], false);
  EXPECT_EQ(d["accessibility_ok"], false);
  EXPECT_EQ(d["troubleshooting_steps"].dump().find("System Preferences"), std::string::npos) << d.dump();

  EXPECT_EQ(invoke(app, env, "dismiss_agent_disk_prompt"), "null") << app.log();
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
                                   {"ORVALO_HEADLESS_RECORD", record_of(env).string()},
                                   {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                                   {"ORVALO_WEBVIEW_CONSOLE", "1"}}});
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  ASSERT_TRUE(eventually([&] { return app.output().find("[ui] page loaded") != std::string::npos; })) << app.output();
  EXPECT_EQ(invoke(app, env, "check_accessibility_with_fallback"), "true") << app.log();
  // The diagnostic agrees with the check, and finds the display and the key listener.
  auto diagnostic = invoke(app, env, "get_accessibility_diagnostic");
  ASSERT_TRUE(diagnostic) << app.log();
  auto d = nlohmann::json::parse(*diagnostic);
  EXPECT_EQ(d["accessibility_ok"], true) << d.dump();
  EXPECT_EQ(d["current_bundle_is_trusted"], true) << d.dump();
  EXPECT_EQ(d["trusted_apps"][0], "Accessibility bus (AT-SPI): answers") << d.dump();
  EXPECT_EQ(d["trusted_apps"][1], "X11 display " + desktop.display() + ": opens") << d.dump();
  EXPECT_EQ(d["trusted_apps"][2], "Keyboard listener (XInput 2.2): opens") << d.dump();
  EXPECT_EQ(d["troubleshooting_steps"][3], "✅ Everything Orvalo needs from the desktop is in place.") << d.dump();
  // Answered by the bus itself, not by the key-listener fallback.
  EXPECT_EQ(app.log_count("AXIsProcessTrusted returned false"), 0u) << app.log();
  // Asked again, from the same process: the bus connection is kept.
  auto r = app.second_launch({"orvalo://test-hook/invoke/check_accessibility_with_fallback"});
  ASSERT_EQ(r.exit_code, 0);
  auto answers = [&] {
    const std::string text = testing::read_file(record_of(env));
    std::size_t n = 0;
    for (auto at = text.find("test-hook check_accessibility_with_fallback ok true\n"); at != std::string::npos;
         at = text.find("test-hook check_accessibility_with_fallback ok true\n", at + 1))
      ++n;
    return n;
  };
  EXPECT_TRUE(eventually([&] { return answers() == 2; })) << testing::read_file(record_of(env));
}

}  // namespace
}  // namespace orvalo::commands
