// The indicator on a private session bus: a StatusNotifierWatcher of the test's own sees it
// register, reads its menu back through com.canonical.dbusmenu, and sees the recording state
// change the icon and the menu.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include "support/build_paths.h"
#include "support/desktop_session.h"
#include "support/status_notifier_watcher.h"
#include "support/temp_env.h"
#include "support/xvfb.h"
#include "shell/state.h"
#include "tray/tray.h"

namespace orvalo::tray {
namespace {

namespace fs = std::filesystem;

TEST(TrayIndicator, RegistersAndShowsTheMenuThenFollowsTheRecordingState) {
  if (!testing::in_desktop_session()) return testing::run_in_desktop_session("TrayIndicator.RegistersAndShowsTheMenuThenFollowsTheRecordingState");
  testing::Xvfb x;
  ASSERT_TRUE(x.start()) << x.error();
  ::setenv("DISPLAY", x.display().c_str(), 1);
  ::setenv("ORVALO_RESOURCE_DIR", (fs::path(ORVALO_TEST_BINARY_DIR) / "..").c_str(), 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  testing::StatusNotifierWatcher watcher;
  ASSERT_TRUE(watcher.start()) << watcher.error();

  const fs::path idle_image = fs::path(ORVALO_TEST_BINARY_DIR) / ".." / "resources" / "orvalo-tray-symbolic.svg";
  shell::StateMap state;
  auto icon = std::make_shared<TrayIcon>(shell::make_app_indicator("orvalo-test", idle_image), "Orvalo v1.2.3");
  state.manage(icon);
  std::vector<std::string> clicked;
  icon->on_activate([&](const std::string& id) { clicked.push_back(id); });
  update_tray_menu(state, TrayState::Idle, std::nullopt);

  ASSERT_TRUE(watcher.wait_for_item(std::chrono::seconds(20)));
  std::optional<testing::DbusMenuNode> menu;
  const std::vector<std::string> idle = {"Orvalo v1.2.3", "-", "Record meeting", "Copy Last Transcript",
                                         "Unload Model", "Show Last Transcript", "-", "Show next meeting",
                                         "Spoken language: Auto Detect", "Settings...", "Check for Updates...", "-",
                                         "Quit"};
  ASSERT_TRUE(watcher.pump_until(
      [&] {
        menu = watcher.menu();
        return menu && testing::top_level_labels(*menu) == idle;
      },
      std::chrono::seconds(20)))
      << (menu ? ::testing::PrintToString(testing::top_level_labels(*menu)) : "no menu");
  const auto* unload = testing::find_label(*menu, "Unload Model");
  ASSERT_NE(unload, nullptr);
  EXPECT_FALSE(unload->enabled);
  const auto* auto_detect = testing::find_label(*menu, "Auto Detect");
  ASSERT_NE(auto_detect, nullptr);
  EXPECT_EQ(auto_detect->toggle_state, 1);
  // The idle icon goes by its symbolic name, from the resource folder, so the host recolours it
  // for a light or a dark panel; the title the host shows is the product's name.
  auto icon_name = watcher.item_property("IconName");
  ASSERT_TRUE(icon_name);
  EXPECT_EQ(*icon_name, "orvalo-tray-symbolic");
  auto theme_path = watcher.item_property("IconThemePath");
  ASSERT_TRUE(theme_path);
  EXPECT_EQ(fs::path(*theme_path), idle_image.parent_path()) << *theme_path;
  auto title = watcher.item_property("Title");
  ASSERT_TRUE(title);
  EXPECT_EQ(*title, "Orvalo");

  // A click reaches the handler with the item's id.
  const auto* quit = testing::find_label(*menu, "Quit");
  ASSERT_NE(quit, nullptr);
  ASSERT_TRUE(watcher.click(quit->id));
  EXPECT_TRUE(watcher.pump_until([&] { return !clicked.empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(clicked, std::vector<std::string>{"quit"});

  change_tray_icon(state, TrayState::Recording);
  EXPECT_TRUE(watcher.pump_until(
      [&] {
        auto name = watcher.item_property("IconName");
        return name && name->find("orvalo_tray_recording") != std::string::npos;
      },
      std::chrono::seconds(20)));
  EXPECT_TRUE(watcher.pump_until(
      [&] {
        menu = watcher.menu();
        return menu && testing::find_label(*menu, "Cancel") && !testing::find_label(*menu, "Unload Model");
      },
      std::chrono::seconds(20)))
      << (menu ? ::testing::PrintToString(testing::top_level_labels(*menu)) : "no menu");
}

}  // namespace
}  // namespace orvalo::tray
