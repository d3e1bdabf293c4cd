/*
 * Checks how the main window is sized, shown, hidden and described, by running the real window
 * functions against a headless shell that records every call made on it. Most tests build an app
 * with a chosen monitor and window size, call one function, and compare the recorded calls, events
 * or log lines with an exact list. Work that the functions queue on the app's loop is only visible
 * after flush(), so the tests flush before they compare. A probe for the meeting sidebar is shared
 * by the whole process and has to be put back after use.
 */
#include "main_window/main_window.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "app/context.h"
#include "app/setup.h"
#include "logging/log.h"
#include "support/temp_env.h"

namespace orvalo::app {
namespace {

using namespace ::orvalo::main_window;

using shell::LogicalSize;

// Width and height are in points; headless_app multiplies them by the scale to get the monitor's
// pixels, so 1280 x 800 at scale 2 becomes a 2560 x 1600 monitor.
struct Screen {
  double width, height, scale;
};

std::unique_ptr<shell::App> headless_app(Screen screen, LogicalSize window, LogicalSize insets = {0, 28}) {
  shell::AppOptions options;
  options.backend = shell::BackendKind::Headless;
  options.headless.monitors = {shell::Monitor{"screen", {0, 0}, {screen.width * screen.scale, screen.height * screen.scale}, screen.scale}};
  options.headless.frame_insets = insets;
  shell::Context context;
  auto main = main_window_config();
  main.width = window.width;
  main.height = window.height;
  main.min_size.reset();
  shell::WindowConfig overlay;
  // A second window, so that a call or event sent to the wrong label shows up in the recordings.
  overlay.label = "recording_overlay";
  context.windows = {main, overlay};
  auto app = shell::AppBuilder().options(options).build(context);
  EXPECT_TRUE(app);
  auto* h = (*app)->headless();
  // Forget what building the app recorded: the tests compare whole call lists, which must start
  // empty.
  h->clear_recordings();
  return std::move(*app);
}

TEST(FitMainWindow, ShrinksAndCentresAWindowThatDoesNotFit) {
  struct Case {
    Screen screen;
    LogicalSize window;
    std::vector<std::string> calls;
  };
  // Sizes and positions are expected in points, so the scale 2 row gives the same calls as scale
  // 1. The minimum is 960 x 600 cut down to the fitted size, hence 900 x 600 for the narrower
  // window. It is set before the size, so that a larger old minimum is not in force while the
  // window shrinks.
  const Case cases[] = {
      // 1400 x 1000 on 1280 x 800 with a 0 x 28 frame: available 1280 x 772.
      {{1280, 800, 1}, {1400, 1000}, {"set_min_size main 960x600", "set_size main 1280x772", "set_position main 0,0"}},
      {{1280, 800, 2}, {1400, 1000}, {"set_min_size main 960x600", "set_size main 1280x772", "set_position main 0,0"}},
      // 900 x 1000: only the height shrinks; x is offset by (1280 - 900) / 2.
      {{1280, 800, 1}, {900, 1000}, {"set_min_size main 900x600", "set_size main 900x772", "set_position main 190,0"}},
      // Already fits: untouched.
      {{1280, 800, 1}, {1200, 700}, {}},
      {{1280, 800, 1}, {1280, 772}, {}},
  };
  for (const auto& c : cases) {
    auto app = headless_app(c.screen, c.window);
    fit_main_window_to_monitor(*app);
    EXPECT_EQ(app->headless()->calls(), c.calls) << c.window.width << "x" << c.window.height << " @" << c.screen.scale;
  }
}

TEST(FitMainWindow, FittedGeometryMaths) {
  shell::Monitor screen{"s", {0, 0}, {1280, 800}, 1};
  auto fitted = fit_to_monitor(screen, {1400, 1000}, {0, 28});
  ASSERT_TRUE(fitted);
  EXPECT_EQ(*fitted, (FittedGeometry{{960, 600}, {1280, 772}, {0, 0}}));
  // A second screen to the right, at scale 2: positions are in points from its origin.
  shell::Monitor right{"r", {2560, 0}, {2560, 1600}, 2};
  // The window size is given in pixels and the frame in points: 1800 x 2000 at scale 2 is 900 x
  // 1000, of which 900 x 772 fits. The origin 2560 becomes 1280 points, and centring adds (1280 -
  // 900) / 2 = 190.
  fitted = fit_to_monitor(right, {1800, 2000}, {0, 28});
  ASSERT_TRUE(fitted);
  EXPECT_EQ(*fitted, (FittedGeometry{{900, 600}, {900, 772}, {1280 + 190, 0}}));
  // A screen smaller than the frame: at least one point is available, never 0 or less.
  shell::Monitor tiny{"t", {0, 0}, {20, 20}, 1};
  // The height left is 20 - 28 = -8, which is raised to 1; the minimum size follows it down.
  fitted = fit_to_monitor(tiny, {100, 100}, {0, 28});
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->size, (LogicalSize{20, 1}));
  EXPECT_EQ(fitted->min_size, (LogicalSize{20, 1}));
  // An exact fit gives no geometry at all, which tells the caller to leave the window alone.
  EXPECT_EQ(fit_to_monitor(screen, {1280, 772}, {0, 28}), std::nullopt);
}

TEST(FitMainWindow, MaximizedFullScreenOrSidebarWindowsAreNeverRefitted) {
  for (int which = 0; which < 3; ++which) {
    // This size would be refitted on a plain window, so an empty call list can only come from the
    // state set below.
    auto app = headless_app({1280, 800, 1}, {1400, 1000});
    if (which == 0) app->headless()->set_window_state("main", [](auto& w) { w.maximized = true; });
    if (which == 1) app->headless()->set_window_state("main", [](auto& w) { w.fullscreen = true; });
    if (which == 2) set_meeting_sidebar_probe([] { return true; });
    fit_main_window_to_monitor(*app);
    // The probe outlives this app; left in place it would stop the refit in later tests too.
    set_meeting_sidebar_probe({});
    EXPECT_TRUE(app->headless()->calls().empty()) << which;
  }
}

TEST(FitMainWindow, FrameInsetsComeFromOuterMinusInner) {
  auto app = headless_app({1280, 800, 2}, {1000, 700}, {4, 30});
  auto w = app->get_window("main");
  ASSERT_TRUE(w);
  EXPECT_EQ(window_frame_insets(*w, 2), (LogicalSize{4, 30}));
  // A label without a window gives a zero frame instead of an error.
  EXPECT_EQ(window_frame_insets(shell::Window(*app, "gone"), 2), (LogicalSize{0, 0}));
}

TEST(ShowMainWindow, FromAnyThreadRestoresShowsFocusesAndRaisesIt) {
  orvalo::testing::TempEnv env;
  logging::LogCapture capture;
  auto app = headless_app({1280, 800, 1}, {1200, 700});
  app->headless()->set_window_state("main", [](auto& w) { w.minimized = true; });
  std::thread other([&] { show_main_window(*app); });
  other.join();
  // The other thread has ended, but its request may still be queued for the app's loop; flush()
  // runs it.
  app->headless()->flush();
  EXPECT_EQ(app->headless()->calls(), (std::vector<std::string>{"unminimize main", "show main", "set_focus main",
                                                                "bring_to_front main"}));
  auto state = app->headless()->window_state("main");
  EXPECT_TRUE(state->visible && state->focused && !state->minimized);
  EXPECT_TRUE(capture.contains("Opening main window: visible=false, minimized=true"));
  EXPECT_TRUE(capture.contains("Launch identity (open-window): pid="));
  // Again on a visible, focused window: the same steps, harmlessly.
  show_main_window(*app);
  app->headless()->flush();
  // Four calls from each request: no step is skipped because the window is already in the wanted
  // state.
  EXPECT_EQ(app->headless()->calls().size(), 8u);
  EXPECT_TRUE(capture.contains("Opening main window: visible=true, minimized=false"));
}

TEST(ShowMainWindow, WithoutAMainWindowLogsAndStops) {
  orvalo::testing::TempEnv env;
  logging::LogCapture capture;
  auto app = headless_app({1280, 800, 1}, {1200, 700});
  ASSERT_TRUE(app->get_window("main")->destroy());
  // Cleared after destroy(), so that only calls made by show_main_window could appear.
  app->headless()->clear_recordings();
  show_main_window(*app);
  app->headless()->flush();
  EXPECT_TRUE(capture.contains("Main window not found."));
  EXPECT_TRUE(app->headless()->calls().empty());
}

TEST(LaunchIdentity, ReportsNoBundleAndShortensHome) {
  orvalo::testing::TempEnv env;
  record_startup_executable();
  auto exe = std::filesystem::read_symlink("/proc/self/exe");
  // Two levels above the test binary, so that the executable lies below HOME and its path can be
  // shortened to "~/".
  auto home = exe.parent_path().parent_path();
  env.set("HOME", home.string());
  auto text = launch_identity_text();
  auto relative = "~/" + std::filesystem::relative(exe, home).string();
  EXPECT_EQ(text, "bundle_id=unavailable bundle_path=unavailable running_bundle_path=unavailable startup_exe=" + relative +
                      " current_exe=" + relative);
  // With an empty HOME there is nothing to shorten against, and the full path is kept.
  env.set("HOME", "");
  EXPECT_NE(launch_identity_text().find("current_exe=" + exe.string()), std::string::npos);
}

TEST(EmitBoolToMain, SendsAJsonBooleanToTheMainWindowOnly) {
  auto app = headless_app({1280, 800, 1}, {1200, 700});
  emit_bool_to_main(*app, "meeting-sidebar", true);
  emit_bool_to_main(*app, "meeting-speech", false);
  app->headless()->flush();
  std::vector<shell::DeliveredEvent> expected = {{"main", "meeting-sidebar", "true"}, {"main", "meeting-speech", "false"}};
  EXPECT_EQ(app->headless()->events(), expected);
}

TEST(WindowEvents, CloseHidesInsteadOfClosingAndThemeChangesAreLogged) {
  orvalo::testing::TempEnv env;
  logging::LogCapture capture;
  shell::AppOptions options;
  options.backend = shell::BackendKind::Headless;
  shell::Context context;
  auto main = main_window_config();
  main.visible = true;
  context.windows = {main};
  // Built by hand because headless_app registers no window event handler, and it is the handler
  // that turns the close into a hide.
  auto app = shell::AppBuilder().options(options).on_window_event(on_window_event).build(context);
  ASSERT_TRUE(app);
  auto* h = (*app)->headless();
  EXPECT_FALSE(h->request_close("main"));
  ASSERT_TRUE((*app)->get_window("main"));
  EXPECT_FALSE(h->window_state("main")->visible);
  h->change_theme(shell::Theme::Dark);
  EXPECT_TRUE(capture.contains("Theme changed to: Dark"));
}

TEST(Context, MainWindowIsDefinedHiddenWithItsSizesAndThePolicyHasSevenDirectives) {
  shell::AssetTable empty;
  auto context = generate_context(empty);
  EXPECT_EQ(context.identity.product_name, "Orvalo");
  EXPECT_EQ(context.identity.version, "1.20.37");
  EXPECT_EQ(context.identity.identifier, "com.tesk.orvalo");
  ASSERT_EQ(context.windows.size(), 1u);
  const auto& w = context.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_FALSE(w.visible);
  EXPECT_EQ(w.width, 1200);
  EXPECT_EQ(w.height, 840);
  EXPECT_EQ(w.min_size, (LogicalSize{480, 360}));
  EXPECT_EQ(w.max_size, std::nullopt);
  EXPECT_EQ(context.deep_link_schemes, std::vector<std::string>{"orvalo"});
  const auto& csp = context.content_security_policy;
  // Six separators between directives make seven, with none after the last.
  EXPECT_EQ(std::count(csp.begin(), csp.end(), ';'), 6);
  EXPECT_EQ(csp.find("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data: asset: "), 0u);
  EXPECT_NE(csp.find("; media-src 'self' asset: "), std::string::npos);
  EXPECT_NE(std::string(shell::kAssetScheme), "orvalo");
}

}  // namespace
}  // namespace orvalo::app
