// The meeting sidebar on the headless shell: the geometry for the monitor under the pointer (a
// fake synthesiser reports the pointer, the headless options are the monitors), the one
// remembered layout, and the restore.
#include "managers/meeting/sidebar.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/context.h"
#include "app/run_events.h"
#include "app/tray_wiring.h"
#include "main_window/main_window.h"
#include "overlay/cursor.h"
#include "platform/keyboard_synthesizer.h"
#include "shell/app.h"
#include "support/temp_env.h"
#include "text_output/text_output.h"
#include "tray/tray.h"

namespace orvalo::managers::meeting {
namespace {

using shell::Monitor;

// What make_app needs to know of the outside world. Monitor origins and sizes and the pointer are
// in physical pixels; the first monitor in the list serves as the primary one.
struct Screens {
  std::vector<Monitor> monitors;
  std::optional<platform::PointerLocation> pointer;  // none: no synthesiser yet
};

// The remembered layout and the probe live outside the app and would outlast it, so both are set
// up before each test and cleared after it. Otherwise a layout left pending by one test would be
// taken for the next test's own.
class MeetingSidebarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_saved_main_window_layout();
    // Through this probe main_window learns that a layout is pending, and its fitting then leaves
    // the sidebar alone.
    main_window::set_meeting_sidebar_probe(meeting_sidebar_layout_pending);
  }
  void TearDown() override {
    // The app goes first, so that whatever its destruction runs still meets the layout and the
    // probe the test ran with.
    app_.reset();
    reset_saved_main_window_layout();
    main_window::set_meeting_sidebar_probe({});
  }

  // A main window of 1000 x 700 points at (40, 30), not maximized.
  void make_app(const Screens& screens) {
    shell::AppOptions options;
    options.backend = shell::BackendKind::Headless;
    options.headless.monitors = screens.monitors;
    shell::Context context;
    shell::WindowConfig main;
    main.label = main_window::kMainWindowLabel;
    main.width = 1000;
    main.height = 700;
    main.position = shell::LogicalPosition{40, 30};
    // The window starts hidden, so a test can tell from its state alone whether the sidebar code
    // went as far as showing it.
    main.visible = false;
    context.windows = {main};
    auto built = shell::AppBuilder().options(options).build(context);
    ASSERT_TRUE(built) << built.error();
    // A test may call make_app several times; the assignment destroys the previous app only after
    // the new one has been built.
    app_ = std::move(*built);
    if (screens.pointer) {
      auto fake = std::make_unique<platform::FakeKeyboardSynthesizer>();
      fake->pointer = *screens.pointer;
      // The app's managed state is where the pointer lookup finds the synthesiser. Without this
      // entry there is no pointer to ask for, and the primary monitor is used.
      app_->manage(std::make_shared<text_output::InputSynthState>(std::move(fake)));
    }
    // Drops whatever building the app recorded, so the exact lists compared in the tests hold only
    // what the tests caused.
    app_->headless()->clear_recordings();
  }
  std::vector<std::string> calls() {
    // Window calls are posted rather than made at once, so without the flush the list could be
    // read too early.
    app_->headless()->flush();
    return app_->headless()->calls();
  }
  // Reduces each sidebar event to its label and payload: "main true" when the sidebar opens, "main
  // false" when it is left.
  std::vector<std::string> sidebar_events() {
    std::vector<std::string> out;
    app_->headless()->flush();
    for (const auto& e : app_->headless()->events())
      if (e.event == "meeting-sidebar") out.push_back(e.label + " " + e.payload_json);
    return out;
  }

  testing::TempEnv env_;
  std::unique_ptr<shell::App> app_;
};

// The width is a third of the monitor in points, but no less than 380, flush with the right edge.
// The insets come off the size and leave the position alone. In the third case 3840 / 2 = 1920
// points give 640 wide, x is 1280 + 1920 - 640 = 2560, y is 200 / 2 = 100, and the height is 1080
// - 28 = 1052.
TEST(SidebarGeometry, ThirdOfTheMonitorAtLeast380AtItsTopRight) {
  struct Case {
    Monitor monitor;
    shell::LogicalSize insets;
    SidebarGeometry expected;
  };
  const Case cases[] = {
      // 2,560 x 1,440 pixels at scale 2: 1,280 x 720 points, a third is 426.67.
      {{"m", {0, 0}, {2560, 1440}, 2}, {0, 28}, {{1280.0 / 3, 692}, {1280 - 1280.0 / 3, 0}}},
      // 900 points wide: 300 is too narrow, 380 it is.
      {{"m", {0, 0}, {900, 700}, 1}, {0, 0}, {{380, 700}, {520, 0}}},
      // A second monitor to the right and below, at scale 2: its own origin in points.
      {{"m", {2560, 200}, {3840, 2160}, 2}, {0, 28}, {{640, 1052}, {1280 + 1920 - 640, 100}}},
  };
  for (const auto& c : cases) EXPECT_EQ(sidebar_geometry(c.monitor, c.insets), c.expected) << c.monitor.size.width;
  auto g = sidebar_geometry({"m", {0, 0}, {2560, 1440}, 2}, {0, 0});
  EXPECT_NEAR(g.size.width, 426.67, 0.005);
  EXPECT_NEAR(g.position.x, 853.33, 0.005);
}

// The pointer is matched in physical pixels: "right" covers x from 1920 up to 4480, so 2000 falls
// inside it and 9000 is beyond both.
TEST_F(MeetingSidebarTest, PointerPicksTheMonitorElseThePrimaryElseNone) {
  const std::vector<Monitor> two = {{"left", {0, 0}, {1920, 1080}, 1}, {"right", {1920, 0}, {2560, 1440}, 2}};
  make_app({two, platform::PointerLocation{2000, 50}});
  EXPECT_EQ(overlay::monitor_at_cursor(*app_)->monitor.name, "right");
  make_app({two, platform::PointerLocation{9000, 50}});  // off every monitor
  EXPECT_EQ(overlay::monitor_at_cursor(*app_)->monitor.name, "left");
  make_app({two, std::nullopt});  // no synthesiser yet
  EXPECT_EQ(overlay::monitor_at_cursor(*app_)->monitor.name, "left");
  make_app({{}, platform::PointerLocation{10, 10}});
  EXPECT_EQ(overlay::monitor_at_cursor(*app_), std::nullopt);
}

// The order of the calls matters: the usual minimum of 960x600 has to be lowered first, as a
// column about 427 points wide lies below it. The window is sized and placed before it is shown,
// so it does not appear at its old place.
TEST_F(MeetingSidebarTest, ReshapesTheMainWindowOnTheMonitorUnderThePointer) {
  make_app({{{"retina", {0, 0}, {2560, 1440}, 2}}, platform::PointerLocation{100, 100}});
  show_meeting_sidebar(*app_);
  // Formatted from the same expressions as the geometry, because the recorded calls carry the
  // unrounded numbers.
  const std::string width = fmt::format("{}", 1280.0 / 3), x = fmt::format("{}", 1280 - 1280.0 / 3);
  EXPECT_EQ(calls(), (std::vector<std::string>{"set_min_size main 380x600",
                                               "set_size main " + width + "x692", "set_position main " + x + ",0",
                                               "unminimize main", "show main", "set_focus main",
                                               "bring_to_front main"}));
  EXPECT_EQ(sidebar_events(), (std::vector<std::string>{"main true"}));
  // The layout it had (physical pixels at scale 2) is remembered.
  EXPECT_EQ(saved_main_window_layout(), (SavedMainWindowLayout{{80, 60}, {2000, 1400}, false}));
  EXPECT_TRUE(meeting_sidebar_layout_pending());
  // The shell's own fitting now leaves the sidebar alone.
  app_->headless()->flush();
  app_->headless()->clear_recordings();
  main_window::fit_main_window_to_monitor(*app_);
  EXPECT_TRUE(calls().empty());
}

TEST_F(MeetingSidebarTest, NarrowMonitorGivesTheMinimumWidth) {
  make_app({{{"small", {0, 0}, {900, 700}, 1}}, platform::PointerLocation{10, 10}});
  show_meeting_sidebar(*app_);
  auto made = calls();
  // Guards the indexing below; entry 0 is the minimum size.
  ASSERT_GE(made.size(), 3u);
  EXPECT_EQ(made[1], "set_size main 380x672");
  EXPECT_EQ(made[2], "set_position main 520,0");
}

// The layout is remembered before a monitor is looked for, so it stays pending even though no
// geometry can be worked out. With no monitor the scale is 1, and the saved numbers equal the
// points.
TEST_F(MeetingSidebarTest, WithoutAnyMonitorTheLayoutIsRememberedAndNothingElseHappens) {
  make_app({{}, platform::PointerLocation{10, 10}});
  show_meeting_sidebar(*app_);
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(sidebar_events().empty());
  EXPECT_FALSE(app_->headless()->window_state("main")->visible);
  EXPECT_EQ(saved_main_window_layout(), (SavedMainWindowLayout{{40, 30}, {1000, 700}, false}));
}

TEST_F(MeetingSidebarTest, SecondSidebarKeepsTheFirstLayout) {
  make_app({{{"screen", {0, 0}, {1920, 1080}, 1}}, platform::PointerLocation{10, 10}});
  show_meeting_sidebar(*app_);
  // Were the layout saved again here, it would be 640x1052 at 1280,0, and a restore would bring
  // back the column instead of the user's window.
  show_meeting_sidebar(*app_);  // the window is the sidebar now; its geometry is not remembered
  EXPECT_EQ(saved_main_window_layout(), (SavedMainWindowLayout{{40, 30}, {1000, 700}, false}));
}

// With nothing remembered, restore falls back to the ordinary fitting. The event is sent all the
// same, so listeners hear that the sidebar is gone even when the window did not change.
TEST_F(MeetingSidebarTest, RestoreWithoutALayoutOnlyFitsAndAnnounces) {
  make_app({{{"screen", {0, 0}, {1920, 1080}, 1}}, platform::PointerLocation{10, 10}});
  restore_main_window_from_sidebar(*app_, false);
  EXPECT_TRUE(calls().empty());  // 1000 x 700 fits: nothing to fit either
  EXPECT_EQ(sidebar_events(), (std::vector<std::string>{"main false"}));
  // Shown only when asked; a window too large for the screen is fitted.
  app_->headless()->set_window_state("main", [](auto& w) { w.inner = {2500, 1400}; });
  app_->headless()->clear_recordings();
  restore_main_window_from_sidebar(*app_, true);
  // 2500x1400 is cut to the monitor less the 28 points of inset, 1080 - 28 = 1052. The last four
  // calls come from the true argument.
  EXPECT_EQ(calls(), (std::vector<std::string>{"set_min_size main 960x600", "set_size main 1920x1052",
                                               "set_position main 0,0", "unminimize main", "show main",
                                               "set_focus main", "bring_to_front main"}));
}

// The saved layout is in physical pixels, so 2000x1400 at 80,60 becomes 1000x700 at 40,30 again on
// this scale 2 monitor. The maximized flag travels with it and is checked through the window
// state, since the list of calls does not show it.
TEST_F(MeetingSidebarTest, TwoRestoresApplyTheLayoutOnceAndMaximizeAgain) {
  make_app({{{"retina", {0, 0}, {2560, 1440}, 2}}, platform::PointerLocation{10, 10}});
  app_->headless()->set_window_state("main", [](auto& w) { w.maximized = true; });
  show_meeting_sidebar(*app_);
  app_->headless()->flush();
  EXPECT_FALSE(app_->headless()->window_state("main")->maximized);
  app_->headless()->clear_recordings();

  restore_main_window_from_sidebar(*app_, true);
  EXPECT_EQ(calls(), (std::vector<std::string>{"set_min_size main 960x600", "set_size main 1000x700",
                                               "set_position main 40,30", "unminimize main", "show main",
                                               "set_focus main", "bring_to_front main"}));
  EXPECT_TRUE(app_->headless()->window_state("main")->maximized);
  EXPECT_FALSE(meeting_sidebar_layout_pending());

  app_->headless()->clear_recordings();
  // The first restore took the layout, so this one has nothing to apply and only announces.
  restore_main_window_from_sidebar(*app_, false);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(sidebar_events(), (std::vector<std::string>{"main false"}));
}

TEST_F(MeetingSidebarTest, ReopeningTheApplicationLeavesTheSidebar) {
  make_app({{{"screen", {0, 0}, {1920, 1080}, 1}}, platform::PointerLocation{10, 10}});
  show_meeting_sidebar(*app_);
  // The calls posted by the sidebar must land before the recordings are cleared, or they would mix
  // with those of the reopen.
  app_->headless()->flush();
  app_->headless()->clear_recordings();
  shell::RunEvent reopen;
  reopen.kind = shell::RunEvent::Kind::Reopen;
  app::on_run_event(*app_, reopen);
  // The same calls as a restore that was asked to show the window.
  EXPECT_EQ(calls(), (std::vector<std::string>{"set_min_size main 960x600", "set_size main 1000x700",
                                               "set_position main 40,30", "unminimize main", "show main",
                                               "set_focus main", "bring_to_front main"}));
  EXPECT_EQ(sidebar_events(), (std::vector<std::string>{"main false"}));
  EXPECT_FALSE(meeting_sidebar_layout_pending());
}

// The window is looked up before anything is remembered or announced, so without one no layout is
// left pending and no event goes out.
TEST_F(MeetingSidebarTest, WithoutAMainWindowNothingHappens) {
  make_app({{{"screen", {0, 0}, {1920, 1080}, 1}}, platform::PointerLocation{10, 10}});
  ASSERT_TRUE(app_->get_window("main")->destroy());
  app_->headless()->clear_recordings();
  show_meeting_sidebar(*app_);
  restore_main_window_from_sidebar(*app_, true);
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(app_->headless()->events().empty());
  EXPECT_FALSE(meeting_sidebar_layout_pending());
}

TEST_F(MeetingSidebarTest, TrayQuitPutsTheRememberedLayoutBackBeforeTheExit) {
  make_app({{{"screen", {0, 0}, {1920, 1080}, 1}}, platform::PointerLocation{10, 10}});
  show_meeting_sidebar(*app_);
  app_->headless()->flush();
  app_->headless()->clear_recordings();
  ASSERT_TRUE(meeting_sidebar_layout_pending());

  app::app_tray_actions(*app_).quit();
  // The layout is taken at once, on the caller's thread; the window calls and the exit are posted.
  EXPECT_FALSE(meeting_sidebar_layout_pending());
  // The list ends at the position: quitting restores without showing or focusing the window.
  EXPECT_EQ(calls(), (std::vector<std::string>{"set_min_size main 960x600", "set_size main 1000x700",
                                               "set_position main 40,30"}));
  EXPECT_EQ(sidebar_events(), (std::vector<std::string>{"main false"}));
}

}  // namespace
}  // namespace orvalo::managers::meeting
