// The reader panel on the headless shell: view switches, the corner resize through a pointer grab
// with its watchdog, the drag and the pinned layout.
#include "overlay/reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <thread>

#include "overlay_fixture.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "support/temp_env.h"

namespace orvalo::overlay {
namespace {

using namespace std::chrono_literals;
using testing_support::OverlayFixture;

// A sleeper whose sleeps end one at a time, when the test lets one through with tick().
class TickSleeper final : public core::Sleeper {
 public:
  bool sleep_for(std::chrono::nanoseconds) override {
    std::unique_lock lock(mutex_);
    ++sleeping_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return interrupted_ || permits_ > 0; });
    --sleeping_;
    if (interrupted_) return false;
    --permits_;
    ++completed_;
    changed_.notify_all();
    return true;
  }
  void interrupt() override {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    changed_.notify_all();
  }
  void reset() override {
    std::lock_guard lock(mutex_);
    interrupted_ = false;
  }
  // Waits until a thread sleeps.
  bool asleep() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return sleeping_ > 0; });
  }
  // Waits for a sleep, lets it end and waits until it has.
  bool tick() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 10s, [&] { return sleeping_ > 0; })) return false;
    const long before = completed_;
    ++permits_;
    changed_.notify_all();
    return changed_.wait_for(lock, 10s, [&] { return completed_ > before; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int sleeping_ = 0;
  int permits_ = 0;
  long completed_ = 0;
  bool interrupted_ = false;
};

class ReaderPanel : public OverlayFixture {
 protected:
  void SetUp() override {
    OverlayFixture::SetUp();
    environment().sleeper = &ticks;
    READ_ALOUD_ACTIVE = true;
    READING_RESIZE_GENERATION = 0;
  }
  void TearDown() override {
    ticks.interrupt();
    OverlayFixture::TearDown();
  }
  TickSleeper ticks;
  // The overlay as a 480 x 450 reading panel at (200, 100).
  void place_reader() {
    auto w = app->get_window(kRecordingOverlay);
    (void)w->set_size(shell::LogicalSize{480, 450});
    (void)w->set_position(shell::LogicalPosition{200, 100});
  }
  void start(const char* corner, double x, double y) {
    ASSERT_TRUE(start_reading_corner_resize(*app, corner, x, y));
    headless().flush();
  }
  bool grab(shell::GrabEvent::Kind kind, double x, double y) { return panels()->grab_event({kind, x, y}); }
};

TEST_F(ReaderPanel, ViewsSizeTheWindowAndAnnounceThemselves) {
  ASSERT_TRUE(switch_reading_view(*app, "compact", false));
  headless().flush();
  EXPECT_EQ(size_of(kRecordingOverlay), (shell::PhysicalSize{328, 96}));
  EXPECT_EQ(headless().window_state(kRecordingOverlay)->min_size, (shell::LogicalSize{328, 96}));
  EXPECT_EQ(size_override(), (Size{328, 96}));
  EXPECT_TRUE(visible(kRecordingOverlay));
  // Cannot be made smaller than the compact strip.
  (void)app->get_window(kRecordingOverlay)->set_size(shell::LogicalSize{100, 50});
  EXPECT_EQ(size_of(kRecordingOverlay), (shell::PhysicalSize{328, 96}));
  ASSERT_TRUE(switch_reading_view(*app, "reader", true));
  headless().flush();
  EXPECT_EQ(size_of(kRecordingOverlay), (shell::PhysicalSize{480, 450}));
  EXPECT_TRUE(headless().window_state("main")->minimized);
  EXPECT_EQ(payloads(kRecordingOverlay, "reading-view"), (std::vector<std::string>{"\"compact\"", "\"reader\""}));
}

TEST_F(ReaderPanel, AppViewHidesTheOverlayAndShowsTheMainWindow) {
  ASSERT_TRUE(app->get_window("main")->hide());
  show_state(*app, "speaking");
  headless().flush();
  clear_recordings();
  ASSERT_TRUE(switch_reading_view(*app, "app", false));
  headless().flush();
  EXPECT_FALSE(visible(kRecordingOverlay));
  EXPECT_TRUE(orvalo::testing::eventually([&] { return visible("main"); }, 10s));
  EXPECT_TRUE(payloads(kRecordingOverlay, "reading-view").empty());
  EXPECT_TRUE(READ_ALOUD_ACTIVE);
}

TEST_F(ReaderPanel, ViewErrors) {
  EXPECT_EQ(switch_reading_view(*app, "sideways", false).error(), "Unknown reading view");
  AGENT_PANEL_ACTIVE = true;
  EXPECT_EQ(switch_reading_view(*app, "reader", false).error(), "No active Read Aloud panel");
  AGENT_PANEL_ACTIVE = false;
  READ_ALOUD_ACTIVE = false;
  EXPECT_EQ(switch_reading_view(*app, "reader", false).error(), "No active Read Aloud panel");
  READ_ALOUD_ACTIVE = true;
  ASSERT_TRUE(app->get_window(kRecordingOverlay)->destroy());
  EXPECT_EQ(switch_reading_view(*app, "reader", false).error(), "Reading window unavailable");
  EXPECT_EQ(save_reading_panel_layout(*app).error(), "Reading window unavailable");
}

TEST_F(ReaderPanel, NorthWestResizeKeepsTheRightEdgeAndStopsAtTheMinimum) {
  place_reader();
  start("NorthWest", 10, 10);  // the pointer at (210, 110)
  EXPECT_EQ(panels()->grab_holder(), kRecordingOverlay);
  ASSERT_TRUE(ticks.asleep()) << "the watchdog runs";
  ASSERT_TRUE(grab(shell::GrabEvent::Kind::Motion, 310, 110));
  EXPECT_EQ(size_of(kRecordingOverlay), (shell::PhysicalSize{380, 450}));
  EXPECT_EQ(position_of(kRecordingOverlay), (shell::PhysicalPosition{300, 100}));
  ASSERT_TRUE(grab(shell::GrabEvent::Kind::Motion, 410, 110));
  EXPECT_EQ(size_of(kRecordingOverlay), (shell::PhysicalSize{360, 450}));
  EXPECT_EQ(position_of(kRecordingOverlay), (shell::PhysicalPosition{320, 100}));  // x0 + 120
  ASSERT_TRUE(grab(shell::GrabEvent::Kind::Released, 410, 110));
  EXPECT_EQ(payloads(kRecordingOverlay, "reading-resize-end"), (std::vector<std::string>{"null"}));
  EXPECT_EQ(size_override(), (Size{360, 450}));
  EXPECT_EQ(panels()->grab_holder(), "");
  // The watchdog sees the resize over and posts nothing more.
  ASSERT_TRUE(ticks.tick());
  join_threads();
  headless().flush();
  EXPECT_EQ(payloads(kRecordingOverlay, "reading-resize-end").size(), 1u);
  EXPECT_EQ(READING_RESIZE_GENERATION.load(), 2u);
}

TEST_F(ReaderPanel, WatchdogEndsAResizeWhoseReleaseNeverArrivedAndSavesAPinnedLayout) {
  testing::TempEnv env;  // the layout is saved through the settings store
  settings::reset_stores_for_tests();
  ASSERT_TRUE(settings::update_settings([](settings::AppSettings& s) { s.read_aloud_panel_pinned = true; }));
  change_settings([](settings::AppSettings& s) { s.read_aloud_panel_pinned = true; });
  place_reader();
  button_down = true;
  start("SouthEast", 470, 440);
  ASSERT_TRUE(grab(shell::GrabEvent::Kind::Motion, 700, 600));  // +30 x +60
  EXPECT_EQ(size_of(kRecordingOverlay), (shell::PhysicalSize{510, 510}));
  // While the button is held nothing ends, however long it takes.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(ticks.tick());
  EXPECT_TRUE(payloads(kRecordingOverlay, "reading-resize-end").empty());
  // Back asleep: the watchdog has read the button after the last tick, so the release below is
  // seen only after the next sleep.
  ASSERT_TRUE(ticks.asleep());
  button_down = false;  // released outside the application
  ASSERT_TRUE(ticks.tick());
  EXPECT_TRUE(orvalo::testing::eventually([&] { return payloads(kRecordingOverlay, "reading-resize-end").size() == 1; }, 10s));
  EXPECT_EQ(panels()->grab_holder(), "");
  // The save runs on a thread of its own.
  EXPECT_TRUE(orvalo::testing::eventually([&] {
    return settings::get_settings().read_aloud_panel_layout == settings::ReadingPanelLayout{200, 100, 510, 510};
  }, 10s));
  // A late release finds the resize over.
  grab(shell::GrabEvent::Kind::Released, 0, 0);
  EXPECT_EQ(payloads(kRecordingOverlay, "reading-resize-end").size(), 1u);
  join_threads();
  settings::reset_stores_for_tests();
}

TEST_F(ReaderPanel, WatchdogWaitsItsFirst80MsEvenWhenTheButtonIsUp) {
  place_reader();
  start("SouthEast", 1, 1);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(ticks.tick());  // 80 ms: not more than 80 yet
  headless().flush();
  EXPECT_TRUE(payloads(kRecordingOverlay, "reading-resize-end").empty());
  ASSERT_TRUE(ticks.tick());
  EXPECT_TRUE(orvalo::testing::eventually([&] { return payloads(kRecordingOverlay, "reading-resize-end").size() == 1; }, 10s));
}

TEST_F(ReaderPanel, StartOutsideThePanelEndsAtOnce) {
  place_reader();
  start("NorthEast", 10, 451);
  EXPECT_EQ(payloads(kRecordingOverlay, "reading-resize-end"), (std::vector<std::string>{"null"}));
  EXPECT_EQ(panels()->grab_holder(), "");
  EXPECT_EQ(size_of(kRecordingOverlay), (shell::PhysicalSize{480, 450}));
}

TEST_F(ReaderPanel, SecondStartMakesTheFirstStale) {
  place_reader();
  start("SouthEast", 1, 1);
  start("NorthWest", 1, 1);
  ASSERT_TRUE(grab(shell::GrabEvent::Kind::Motion, 301, 101));  // NorthWest: 100 right
  EXPECT_EQ(size_of(kRecordingOverlay), (shell::PhysicalSize{380, 450}));
}

TEST_F(ReaderPanel, ArgumentErrors) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(start_reading_corner_resize(*app, "North", 1, 1).error(), "Invalid resize corner");
  EXPECT_EQ(start_reading_corner_resize(*app, "NorthWest", inf, 1).error(), "Invalid drag position");
  EXPECT_EQ(start_reading_panel_drag(*app, 1, std::nan("")).error(), "Invalid drag position");
}

TEST_F(ReaderPanel, DragAcceptsTheRightEdgeAndIgnoresAPointBeyond) {
  place_reader();
  clear_recordings();
  ASSERT_TRUE(start_reading_panel_drag(*app, 480, 20));
  ASSERT_TRUE(start_reading_panel_drag(*app, 481, 20));
  headless().flush();
  EXPECT_EQ(calls_for(kRecordingOverlay), (std::vector<std::string>{"begin_move_drag recording_overlay 480,20"}));
}

// The layout is saved through the settings store's read-change-write, into a private store here.
TEST_F(ReaderPanel, SaveStoresOnlyAPinnedLayout) {
  testing::TempEnv env;
  settings::reset_stores_for_tests();
  place_reader();
  ASSERT_TRUE(save_reading_panel_layout(*app));
  EXPECT_EQ(settings::get_settings().read_aloud_panel_layout, std::nullopt);
  change_settings([](settings::AppSettings& s) { s.read_aloud_panel_pinned = true; });
  ASSERT_TRUE(settings::update_settings([](settings::AppSettings& s) {
    s.read_aloud_panel_pinned = true;
    s.history_limit = 7;  // saved before, by someone else: kept
  }));
  ASSERT_TRUE(save_reading_panel_layout(*app));
  const auto stored = settings::get_settings();
  EXPECT_EQ(stored.read_aloud_panel_layout, (settings::ReadingPanelLayout{200, 100, 480, 450}));
  EXPECT_EQ(stored.history_limit, 7u);
  EXPECT_EQ(settings_writes, 0);  // never a whole record written from the panel's copy
  EXPECT_EQ(size_override(), (Size{480, 450}));

  // A second writer right after the save's read waits for the save, and keeps its change.
  std::thread second;
  std::promise<void> saved;
  auto done = saved.get_future();
  settings::set_next_read_hook_for_tests([&] {
    second = std::thread([&saved] {
      EXPECT_TRUE(settings::update_settings([](settings::AppSettings& s) { s.history_limit = 4242; }));
      saved.set_value();
    });
    (void)done.wait_for(std::chrono::seconds(1));
  });
  ASSERT_TRUE(save_reading_panel_layout(*app));
  settings::set_next_read_hook_for_tests(nullptr);
  ASSERT_TRUE(second.joinable());
  second.join();
  EXPECT_EQ(settings::get_settings().history_limit, 4242u);
  EXPECT_EQ(settings::get_settings().read_aloud_panel_layout, (settings::ReadingPanelLayout{200, 100, 480, 450}));
  settings::reset_stores_for_tests();
}

}  // namespace
}  // namespace orvalo::overlay
