// The application as built shows its tray on the desktop's status-notifier bus: its menu in the
// idle order, and a click in the language submenu changes the dictation language and the menu.
#include <gtest/gtest.h>

#include "support/desktop_session.h"
#include "support/orvalo_instance.h"
#include "support/status_notifier_watcher.h"
#include "support/temp_env.h"
#include "support/xvfb.h"

namespace orvalo::testing {
namespace {

namespace fs = std::filesystem;

TEST(TrayE2e, TheRunningApplicationsTrayMenuAndLanguageClick) {
  if (!in_desktop_session()) return run_in_desktop_session("TrayE2e.TheRunningApplicationsTrayMenuAndLanguageClick", std::chrono::seconds(150));
  TempEnv env;
  Xvfb x;
  ASSERT_TRUE(x.start()) << x.error();
  StatusNotifierWatcher watcher;
  ASSERT_TRUE(watcher.start()) << watcher.error();

  OrvaloInstance app(env, {.env = {{"ORVALO_SHELL", std::nullopt},
                                   {"DISPLAY", x.display()},
                                   {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
                           .args = {"--start-hidden"}});
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(watcher.wait_for_item(std::chrono::seconds(60))) << app.output() << app.log();

  std::optional<DbusMenuNode> menu;
  const auto labels_start_with_version = [&] {
    menu = watcher.menu();
    if (!menu) return false;
    auto labels = top_level_labels(*menu);
    return labels.size() == 13 && labels[0].starts_with("Orvalo v");
  };
  ASSERT_TRUE(watcher.pump_until(labels_start_with_version, std::chrono::seconds(30)))
      << (menu ? ::testing::PrintToString(top_level_labels(*menu)) : "no menu") << app.log();
  auto labels = top_level_labels(*menu);
  labels[0] = "version";
  EXPECT_EQ(labels, (std::vector<std::string>{"version", "-", "Record meeting", "Copy Last Transcript", "Unload Model",
                                              "Show Last Transcript", "-", "Show next meeting",
                                              "Spoken language: Auto Detect", "Settings...", "Check for Updates...",
                                              "-", "Quit"}));

  const auto* french = find_label(*menu, "French");
  ASSERT_NE(french, nullptr);
  ASSERT_TRUE(watcher.click(french->id));
  EXPECT_TRUE(watcher.pump_until(
      [&] {
        menu = watcher.menu();
        return menu && find_label(*menu, "Spoken language: French");
      },
      std::chrono::seconds(30)))
      << (menu ? ::testing::PrintToString(top_level_labels(*menu)) : "no menu") << app.log();
  EXPECT_NE(read_file(app.data_dir() / "settings_store.json").find("\"selected_language\": \"fr\""), std::string::npos);

  // Quit from the tray ends the application with status 0.
  const auto* quit = find_label(*menu, "Quit");
  ASSERT_NE(quit, nullptr);
  // The application may end before it answers the click's call, so only its exit is checked.
  (void)watcher.click(quit->id);
  ASSERT_TRUE(app.wait_for_exit(std::chrono::seconds(30))) << app.log();
  EXPECT_EQ(app.exit_status(), 0);
}

}  // namespace
}  // namespace orvalo::testing
