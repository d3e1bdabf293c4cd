// The built `orvalo` started as a user starts it, on a private desktop (Xvfb and openbox): its main
// window carries the product's icon (_NET_WM_ICON, what task bars, window switchers and the
// window's title bar show) and the class (WM_CLASS) the desktop entry's StartupWMClass names.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "support/desktop_session.h"
#include "support/orvalo_instance.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "support/test_data.h"
#include "support/x_screen.h"

// Last: the X11 headers define macros (None, Bool, Status) that other headers use as names.
#include <X11/Xlib.h>

namespace orvalo::app::window_icon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvalo::testing::eventually;
using orvalo::testing::OrvaloInstance;

const fs::path kCheckout = orvalo::testing::fixtures_dir().parent_path().parent_path();

// The product's icon as the package installs it, its pixels as _NET_WM_ICON carries them.
orvalo::testing::WindowIcon product_icon() {
  orvalo::testing::WindowIcon icon;
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file((kCheckout / "resources/mcp/orvalo_icon_128.png").c_str(), &error);
  if (!pixbuf) {
    ADD_FAILURE() << (error ? error->message : "unreadable icon");
    if (error) g_error_free(error);
    return icon;
  }
  icon.width = gdk_pixbuf_get_width(pixbuf);
  icon.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < icon.height; ++y) {
    for (int x = 0; x < icon.width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      const std::uint32_t alpha = channels == 4 ? p[3] : 0xff;
      icon.argb.push_back(alpha << 24 | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
    }
  }
  g_object_unref(pixbuf);
  return icon;
}

// The value of `key` in the desktop entry's [Desktop Entry] group; empty when it is not there.
std::string desktop_entry_value(const std::string& key) {
  const std::string entry = orvalo::testing::read_file(kCheckout / "resources/desktop/orvalo.desktop");
  const std::string line = "\n" + key + "=";
  const auto at = entry.find(line);
  if (at == std::string::npos) return "";
  const auto from = at + line.size();
  return entry.substr(from, entry.find('\n', from) - from);
}

TEST(WindowIcon, TheMainWindowShowsTheProductsIconAndTheDesktopEntrysClass) {
  if (!orvalo::testing::in_desktop_session())
    return orvalo::testing::run_in_desktop_session("WindowIcon.TheMainWindowShowsTheProductsIconAndTheDesktopEntrysClass",
                                                   std::chrono::seconds(300));
  orvalo::testing::TempEnv env;
  orvalo::testing::DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  // A start from a terminal or the menu: the build's program with no test switch, finding its
  // resource folder beside bin/ itself.
  OrvaloInstance app(env, {.env = {{"ORVALO_SHELL", std::nullopt},
                                   {"ORVALO_TEST_HOOKS", std::nullopt},
                                   {"ORVALO_HEADLESS_RECORD", std::nullopt},
                                   {"ORVALO_SIGNAL_CONTROL", std::nullopt},
                                   {"ORVALO_RESOURCE_DIR", std::nullopt},
                                   {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}});
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready(60s)) << app.output() << app.log();

  Display* display = XOpenDisplay(desktop.display().c_str());
  ASSERT_NE(display, nullptr);
  std::optional<orvalo::testing::ClientWindow> main_window;
  const bool mapped = eventually(
      [&] {
        for (auto& w : orvalo::testing::client_windows(display)) {
          if (w.pid == app.pid() && w.title == "Orvalo") main_window = std::move(w);
        }
        return main_window && !main_window->icons.empty();
      },
      60s);
  XCloseDisplay(display);
  const fs::path shots = fs::path(ORVALO_TEST_BINARY_DIR) / "screenshots";
  fs::create_directories(shots);
  EXPECT_TRUE(desktop.screenshot(shots / "window-icon.png"));
  ASSERT_TRUE(main_window) << "no managed window titled Orvalo of process " << app.pid() << "\n" << app.log();
  ASSERT_TRUE(mapped) << "the main window has no _NET_WM_ICON\n" << app.log();

  // Square pictures of the sizes desktops show, a small one for title and task bars among them.
  int smallest = 4096;
  for (const auto& icon : main_window->icons) {
    EXPECT_EQ(icon.width, icon.height);
    EXPECT_GE(icon.width, 16);
    EXPECT_LE(icon.width, 512);
    smallest = std::min(smallest, icon.width);
  }
  EXPECT_LE(smallest, 32);
  // The product's picture itself at its own size, pixel for pixel.
  const auto expected = product_icon();
  ASSERT_EQ(expected.width, 128);
  bool same = false;
  for (const auto& icon : main_window->icons) same = same || (icon.width == expected.width && icon.argb == expected.argb);
  EXPECT_TRUE(same) << main_window->icons.size() << " icons, the first " << main_window->icons[0].width << "x" << main_window->icons[0].height
                    << ", none the product's 128x128 picture";

  EXPECT_EQ(main_window->res_name, "orvalo");
  EXPECT_EQ(main_window->res_class, "Orvalo");
  EXPECT_EQ(desktop_entry_value("StartupWMClass"), main_window->res_class);
  // The build tree's own copy, from its resource folder (no icon theme here has the product's).
  EXPECT_EQ(app.log_count("Window icons: 0 of the icon theme, 6 of " + (fs::path(ORVALO_BIN).parent_path().parent_path() /
                                                                        "resources/orvalo_mcpb_icon.png").string()),
            1u)
      << app.log();
}

}  // namespace
}  // namespace orvalo::app::window_icon
