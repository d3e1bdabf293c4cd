// The correction watcher on a scripted desktop and observer, with a sleeper the test moves on:
// one debounce thread however long the typing lasts, no watch of our own window, the fallback to
// the focused field, and a fresh state for every paste.
#include "correction_watcher/correction_watcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "correction_tracker/correction_tracker.h"
#include "correction_tracker/types.h"
#include "frontmost_app/frontmost_app.h"
#include "logging/log.h"
#include "overlay/correction_card.h"
#include "platform/desktop_focus_fake.h"
#include "platform/text_change_observer_fake.h"
#include "shell/app.h"
#include "shell/headless_backend.h"
#include "support/fake_clock.h"
#include "support/manual_sleeper.h"
#include "support/orvalo_instance.h"

namespace orvalo::correction_watcher {
namespace {

using platform::FakeElement;
using platform::TextRange;
using namespace std::chrono_literals;

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::AppOptions options;
    options.backend = shell::BackendKind::Headless;
    shell::Context context;
    shell::WindowConfig card;
    card.label = overlay::kCorrectionCardLabel;
    card.visible = false;
    context.windows = {card};
    auto built = shell::AppBuilder().options(options).build(context);
    ASSERT_TRUE(built);
    app = std::move(*built);
    app->manage(std::make_shared<correction_tracker::LastPasteRecord>());
    app->manage(std::make_shared<correction_tracker::CorrectionState>());
    desktop = std::make_shared<platform::FakeDesktopFocus>();
    frontmost_app::set_desktop(desktop, &retry_sleeper);
    frontmost_app::reset_wake_pids_for_tests();
    observers = std::make_shared<platform::FakeTextChangeObservers>();
    set_observers(observers, &sleeper);
    correction_tracker::set_clock(&clock);
  }
  void TearDown() override {
    stop_watching();
    // A debounce still asleep is let go before the application ends.
    sleeper.interrupt();
    EXPECT_TRUE(testing::eventually([] { return !debounce_running(); }, 10s));
    if (app) app->headless()->flush();
    set_observers(nullptr);
    frontmost_app::set_desktop(nullptr);
    correction_tracker::set_clock(nullptr);
  }

  void paste(std::string text) {
    auto record = app->state().try_get<correction_tracker::LastPasteRecord>();
    std::lock_guard lock(record->mutex);
    record->value = correction_tracker::LastPaste{std::move(text), clock.monotonic()};
  }
  void watch() {
    ASSERT_TRUE(app->run_on_main([&] { watch_focused_field(*app); }));
  }
  void fire() {
    ASSERT_TRUE(app->run_on_main([&] { return observers->fire(); }).value_or(false));
  }
  std::size_t cards() {
    // The card is posted to the main thread, and its events are posted again from there.
    app->headless()->flush();
    app->headless()->flush();
    std::size_t n = 0;
    for (const auto& e : app->headless()->events()) n += e.event == "correction-card-data";
    return n;
  }
  std::size_t log_count(std::string_view text) {
    std::size_t n = 0;
    for (const auto& r : log.records()) n += r.message.find(text) != std::string::npos;
    return n;
  }
  static FakeElement field(std::string value, std::int32_t pid) {
    return FakeElement{.attributes = {{"AXValue", std::move(value)}}, .range = TextRange{0, 0}, .pid = pid};
  }

  // Returns at once: the focus lookup's retries.
  struct InstantSleeper final : core::Sleeper {
    bool sleep_for(std::chrono::nanoseconds) override { return true; }
    void interrupt() override {}
    void reset() override {}
  } retry_sleeper;
  logging::LogCapture log;
  testing::FakeClock clock;
  testing::ManualSleeper sleeper;
  std::shared_ptr<platform::FakeDesktopFocus> desktop;
  std::shared_ptr<platform::FakeTextChangeObservers> observers;
  std::unique_ptr<shell::App> app;
};

constexpr const char* kSettle = "correction_watcher: debounce settled";

TEST_F(WatcherTest, TenSecondsOfTypingGiveOneDebounceAndOneDetection) {
  paste("see you at the cafe tomorrow");
  desktop->set_focus(field("see you at the caf\u00e9 tomorrow", 4242));
  watch();
  ASSERT_TRUE(is_watching());
  EXPECT_EQ(observers->created_for(), std::vector<std::int32_t>{4242});
  const auto started = debounce_threads_started();

  fire();
  ASSERT_TRUE(sleeper.wait_for_settled_sleepers(1, 10s));
  for (int step = 0; step < 20; ++step) {  // a keystroke every half second for ten seconds
    sleeper.advance(500ms);
    ASSERT_TRUE(sleeper.wait_for_settled_sleepers(1, 10s)) << "step " << step;
    fire();
    EXPECT_EQ(log_count(kSettle), 0u) << "settled while typing, step " << step;
  }
  EXPECT_EQ(debounce_threads_started() - started, 1u);
  EXPECT_EQ(cards(), 0u);

  // Quiet from now on: the detection runs once, two to four seconds after the last keystroke.
  int quiet_steps = 0;
  while (quiet_steps < 20) {
    sleeper.advance(500ms);
    ++quiet_steps;
    // Either asleep again with a later deadline, or settled and gone.
    ASSERT_TRUE(testing::eventually([&] { return !debounce_running() || sleeper.wait_for_settled_sleepers(1, 0ms); }, 10s));
    if (!debounce_running()) break;
  }
  EXPECT_GE(quiet_steps, 5);  // more than two seconds after the last keystroke
  EXPECT_LE(quiet_steps, 8);  // at most four
  ASSERT_TRUE(testing::eventually([&] { return cards() == 1; }, 10s));
  EXPECT_EQ(log_count(kSettle), 1u);
  EXPECT_EQ(debounce_threads_started() - started, 1u);
  EXPECT_TRUE(is_watching());  // the watch stays for later edits
}

TEST_F(WatcherTest, OurOwnWindowIsNotObserved) {
  desktop->set_focus(field("text", static_cast<std::int32_t>(::getpid())));
  watch();
  EXPECT_FALSE(is_watching());
  EXPECT_TRUE(observers->created_for().empty());
  EXPECT_TRUE(log.contains("correction_watcher: focused field is Orvalo's own window \u2014 not observing"));
}

TEST_F(WatcherTest, FailuresEndWithALineAndNoWatch) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* line;
  };
  const Case cases[] = {
      {"no focused element", [&] { desktop->set_focus(std::nullopt); },
       "correction_watcher: no focused element to observe (even after Electron wake)"},
      {"no pid", [&] { desktop->set_focus(FakeElement{.attributes = {{"AXValue", "x"}}}); },
       "correction_watcher: could not resolve pid of focused element"},
      {"observer refused",
       [&] {
         desktop->set_focus(field("x", 77));
         observers->fail_create("no bus");
       },
       "correction_watcher: AXObserverCreate failed for pid 77"},
      {"notification refused",
       [&] {
         observers->fail_create(std::nullopt);
         observers->fail_add("-25204");
       },
       "correction_watcher: AXObserverAddNotification failed (-25204)"},
  };
  for (const auto& c : cases) {
    c.arrange();
    watch();
    EXPECT_FALSE(is_watching()) << c.what;
    EXPECT_TRUE(log.contains(c.line)) << c.what;
  }
  EXPECT_EQ(observers->live_observers(), 0);
}

TEST_F(WatcherTest, SettingSwitchedOffDuringTheDebounceFallsBackToTheFocusedField) {
  paste("see you at the cafe tomorrow");
  desktop->set_focus(field("see you at the cafe tomorrow", 4242));
  watch();
  fire();
  ASSERT_TRUE(sleeper.wait_for_sleepers(1, 10s));
  stop_watching();  // what switching learn_words_from_edits off does
  EXPECT_EQ(observers->live_observers(), 0);
  desktop->set_focus(FakeElement{.attributes = {{"AXValue", "see you at the caf\u00e9 tomorrow"}},
                                 .range = TextRange{10, 0}, .pid = 4242});
  sleeper.advance(2s);
  ASSERT_TRUE(testing::eventually([&] { return cards() == 1; }, 10s));
  EXPECT_TRUE(log.contains("correction_watcher: no attached observer at detection time (detached during debounce)"));
}

TEST_F(WatcherTest, FallbackOffersNothingOnceThePasteIsOld) {
  paste("see you at the cafe tomorrow");
  desktop->set_focus(field("see you at the cafe tomorrow", 4242));
  watch();
  fire();
  ASSERT_TRUE(sleeper.wait_for_sleepers(1, 10s));
  stop_watching();
  desktop->set_focus(field("see you at the caf\u00e9 tomorrow", 4242));
  clock.advance(301s);
  sleeper.advance(2s);
  ASSERT_TRUE(testing::eventually([&] { return log_count(kSettle) == 1 && !debounce_running(); }, 10s));
  EXPECT_EQ(cards(), 0u);
}

TEST_F(WatcherTest, AFieldWithoutTextFallsBackToTheFocusedOne) {
  paste("see you at the cafe tomorrow");
  desktop->set_focus(FakeElement{.range = TextRange{0, 0}, .pid = 4242});  // exposes no AXValue
  watch();
  ASSERT_TRUE(is_watching());
  desktop->set_focus(field("see you at the caf\u00e9 tomorrow", 4243));
  fire();
  ASSERT_TRUE(sleeper.wait_for_sleepers(1, 10s));
  sleeper.advance(2s);
  ASSERT_TRUE(testing::eventually([&] { return cards() == 1; }, 10s));
  EXPECT_TRUE(log.contains("correction_watcher: attached element has no AXValue (cleared or restricted)"));
}

TEST_F(WatcherTest, ASecondPasteReplacesTheWatchAndClearsTheState) {
  paste("first text");
  desktop->set_focus(field("first text", 100));
  watch();
  {
    auto state = app->state().try_get<correction_tracker::CorrectionState>();
    std::lock_guard lock(state->mutex);
    state->value.offered.insert({"a", "b"});
    state->value.pending = correction_tracker::DetectedCorrection{"a", "b", 0};
  }
  paste("second text");
  desktop->set_focus(field("second field", 200));
  watch();
  EXPECT_EQ(observers->created_for(), (std::vector<std::int32_t>{100, 200}));
  EXPECT_EQ(observers->live_observers(), 1);
  EXPECT_EQ(observers->observed_value(), "second field");
  auto state = app->state().try_get<correction_tracker::CorrectionState>();
  std::lock_guard lock(state->mutex);
  EXPECT_TRUE(state->value.offered.empty());
  EXPECT_EQ(state->value.pending, std::nullopt);
}

}  // namespace
}  // namespace orvalo::correction_watcher
