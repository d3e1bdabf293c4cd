// The recording overlay on the headless shell: tickets against late fade-outs, hides during Read
// Aloud, position "none", the error size, modes, transform views, placement and the events.
#include "overlay/overlay.h"

#include <gtest/gtest.h>

#include "overlay_fixture.h"
#include "text_output/text_output.h"

namespace orvalo::overlay {
namespace {

using namespace std::chrono_literals;
using testing_support::OverlayFixture;

class RecordingOverlay : public OverlayFixture {};

TEST_F(RecordingOverlay, NewerShowOutlivesAnEarlierHidesFadeOut) {
  show_state(*app, "recording");  // 0 ms
  headless().flush();
  EXPECT_TRUE(visible(kRecordingOverlay));
  sleeper.advance(100ms);
  hide_overlay(*app);  // 100 ms: the fade-out sleeps until 660 ms
  ASSERT_TRUE(sleeper.wait_for_sleepers(1, 10s));
  sleeper.advance(200ms);
  show_state(*app, "transcribing");  // 300 ms
  sleeper.advance(360ms);            // 660 ms
  EXPECT_TRUE(log_has("overlay: stale fade-out skipped ticket=2 current=3"));
  headless().flush();
  EXPECT_TRUE(visible(kRecordingOverlay));
  EXPECT_EQ(recorded_phases(), (std::vector<std::string>{"recording", "idle", "transcribing"}));
}

TEST_F(RecordingOverlay, HideTellsThePageAtOnceAndHidesAfterTheFadeOut) {
  show_state(*app, "recording");
  headless().flush();
  clear_recordings();
  hide_overlay(*app);
  // Every window hears it once, the overlay once more.
  EXPECT_EQ(payloads("main", "hide-overlay"), (std::vector<std::string>{"null"}));
  EXPECT_EQ(payloads(kRecordingOverlay, "hide-overlay"), (std::vector<std::string>{"null", "null"}));
  EXPECT_TRUE(visible(kRecordingOverlay));
  EXPECT_TRUE(payloads(kRecordingOverlay, "overlay-app-context").empty());
  advance_when_asleep(1, 559ms);
  headless().flush();
  EXPECT_TRUE(visible(kRecordingOverlay)) << "hidden before the page's 560 ms fade-out";
  sleeper.advance(1ms);
  ASSERT_TRUE(orvalo::testing::eventually([&] { return !visible(kRecordingOverlay); }, 10s));
  const std::string nulls = R"({"appName":null,"bundleId":null,"systemIconDataUrl":null})";
  EXPECT_TRUE(orvalo::testing::eventually(
      [&] { return payloads(kRecordingOverlay, "overlay-app-context") == std::vector<std::string>{nulls, nulls}; }, 10s));
  EXPECT_EQ(payloads("main", "overlay-app-context"), (std::vector<std::string>{nulls}));
  EXPECT_TRUE(log.contains("overlay: macOS reason=hide-requested-main"));
}

TEST_F(RecordingOverlay, HideWhileReadAloudSpeaksOnlyLogs) {
  show_state(*app, "speaking");
  headless().flush();
  clear_recordings();
  TTS_PLAYING = true;
  READ_ALOUD_ACTIVE = true;
  const auto generation = OVERLAY_GENERATION.load();
  hide_overlay(*app);
  EXPECT_TRUE(log.contains("overlay: hide requested caller=overlay_test.cpp:"));
  EXPECT_TRUE(log.contains("overlay: hide skipped — read-aloud speaking"));
  EXPECT_EQ(OVERLAY_GENERATION.load(), generation);
  EXPECT_TRUE(READ_ALOUD_ACTIVE);
  EXPECT_TRUE(payloads("main", "hide-overlay").empty());
  EXPECT_EQ(recorded_phases().back(), "speaking");
  EXPECT_EQ(cancel_unregistered, 0);
}

TEST_F(RecordingOverlay, HideOfAReadingPanelEndsTheModeAndReleasesCancelUnlessRecording) {
  for (bool rec : {false, true}) {
    SCOPED_TRACE(rec ? "recording" : "not recording");
    cancel_unregistered = 0;
    recording = rec;
    READ_ALOUD_ACTIVE = true;
    set_overlay_mode(*app, true, "reading", 430);
    EXPECT_EQ(size_override(), (Size{480, 450}));
    hide_overlay(*app);
    EXPECT_FALSE(READ_ALOUD_ACTIVE);
    EXPECT_EQ(size_override(), std::nullopt);
    headless().flush();
    EXPECT_EQ(size_of(kRecordingOverlay), (shell::PhysicalSize{344, 56}));
    EXPECT_EQ(cancel_unregistered, rec ? 0 : 1);
    advance_when_asleep(2, 560ms);  // the fade-out and the settle diagnostics
    ASSERT_TRUE(orvalo::testing::eventually([&] { return !visible(kRecordingOverlay); }, 10s));
    sleeper.interrupt();
    join_threads();
    sleeper.reset();
  }
}

TEST_F(RecordingOverlay, PositionNoneSendsEventsButNeverShowsOrMoves) {
  change_settings([](settings::AppSettings& s) { s.overlay_position = settings::OverlayPosition::None; });
  show_state(*app, "recording");
  EXPECT_EQ(payloads("main", "show-overlay"), (std::vector<std::string>{"\"recording\""}));
  EXPECT_EQ(recorded_phases(), (std::vector<std::string>{"recording"}));
  EXPECT_TRUE(calls_for(kRecordingOverlay).empty());
  EXPECT_FALSE(visible(kRecordingOverlay));
  // A mode still resizes and moves the window, without showing it.
  set_overlay_mode(*app, true, "agent", 560);
  const auto calls = calls_for(kRecordingOverlay);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "set_size recording_overlay 480x580"), calls.end());
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("set_position"); }));
  EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("order_front"); }));
  EXPECT_FALSE(visible(kRecordingOverlay));
}

TEST_F(RecordingOverlay, ErrorSizeLastsUntilTheNextNonErrorShow) {
  show_error(*app, "errors.pasteFailed", nlohmann::json{{"app", "Notes"}});
  headless().flush();
  EXPECT_EQ(size_of(kRecordingOverlay), (shell::PhysicalSize{560, 136}));
  EXPECT_EQ(payloads(kRecordingOverlay, "overlay-error-message"),
            (std::vector<std::string>(2, R"({"key":"errors.pasteFailed","args":{"app":"Notes"}})")));
  EXPECT_EQ(payloads(kRecordingOverlay, "show-overlay"), (std::vector<std::string>(2, "\"error\"")));
  hide_overlay(*app);
  position_overlay(*app);
  EXPECT_EQ(size_of(kRecordingOverlay), (shell::PhysicalSize{560, 136}));
  show_state(*app, "recording");
  EXPECT_EQ(size_of(kRecordingOverlay), (shell::PhysicalSize{344, 56}));
  EXPECT_FALSE(ERROR_SIZE_ACTIVE);
  // Without arguments the key travels alone.
  clear_recordings();
  show_error(*app, "overlay.noSpeechHeard");
  EXPECT_EQ(payloads("main", "overlay-error-message"), (std::vector<std::string>{R"({"key":"overlay.noSpeechHeard"})"}));
}

TEST_F(RecordingOverlay, ReportedErrorHidesAfterItsDelay) {
  report_overlay_error(*app, "overlay.transcriptionFailed", nullptr, 5000);
  ASSERT_TRUE(sleeper.wait_for_sleepers(1, 10s));
  EXPECT_TRUE(payloads("main", "hide-overlay").empty());
  sleeper.advance(5000ms);
  EXPECT_TRUE(orvalo::testing::eventually([&] { return payloads("main", "hide-overlay").size() == 1; }, 10s));
}

TEST_F(RecordingOverlay, AgentModeOffClearsTheFlagAndSendsBothEvents) {
  AGENT_PANEL_ACTIVE = true;
  set_overlay_mode(*app, true, "agent", 560);
  EXPECT_EQ(size_override(), (Size{480, 580}));
  clear_recordings();
  set_overlay_mode(*app, false, "agent", 560);
  EXPECT_FALSE(AGENT_PANEL_ACTIVE);
  EXPECT_EQ(size_override(), std::nullopt);
  EXPECT_EQ(payloads(kRecordingOverlay, "overlay-reading-mode"), (std::vector<std::string>{"false"}));
  EXPECT_EQ(payloads(kRecordingOverlay, "agent-panel"), (std::vector<std::string>{R"({"type":"close"})"}));
  EXPECT_TRUE(payloads("main", "agent-panel").empty());
  const auto calls = calls_for(kRecordingOverlay);
  EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("set_min_size"); }));
  EXPECT_EQ(size_of(kRecordingOverlay), (shell::PhysicalSize{344, 56}));
}

TEST_F(RecordingOverlay, ReadingModeSetsItsMinimumSizeAndShowsSettled) {
  set_overlay_mode(*app, true, "reading", 430);
  headless().flush();
  EXPECT_EQ(headless().window_state(kRecordingOverlay)->min_size, (shell::LogicalSize{360, 220}));
  EXPECT_EQ(size_of(kRecordingOverlay), (shell::PhysicalSize{480, 450}));
  EXPECT_TRUE(visible(kRecordingOverlay));
  EXPECT_EQ(payloads(kRecordingOverlay, "overlay-reading-mode"), (std::vector<std::string>{"true"}));
  advance_when_asleep(1, 750ms);
  EXPECT_TRUE(log_has("overlay: macOS reason=settled"));
  set_overlay_mode(*app, false, "reading", 430);
  headless().flush();
  EXPECT_EQ(headless().window_state(kRecordingOverlay)->min_size, std::nullopt);
}

TEST_F(RecordingOverlay, TransformViewsSizeTheWindowWithoutShowingIt) {
  struct Case {
    const char* view;
    shell::PhysicalSize size;
    std::optional<Size> override_size;
    bool active;
  };
  const Case cases[] = {
      {"panel", {480, 460}, Size{480, 460}, true},
      {"button", {344, 104}, std::nullopt, true},
      {"pill", {344, 56}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    show_transform_view(*app, c.view);
    headless().flush();
    EXPECT_EQ(size_of(kRecordingOverlay), c.size) << c.view;
    EXPECT_EQ(size_override(), c.override_size) << c.view;
    EXPECT_EQ(TRANSFORM_VIEW_ACTIVE.load(), c.active) << c.view;
    EXPECT_FALSE(visible(kRecordingOverlay)) << c.view;
  }
  show_transform_view(*app, "panel");
  show_state(*app, "recording");
  EXPECT_FALSE(TRANSFORM_VIEW_ACTIVE);
  EXPECT_EQ(size_of(kRecordingOverlay), (shell::PhysicalSize{344, 56}));
  EXPECT_TRUE(log.contains("overlay: transform view cleared for state=recording"));
}

TEST_F(RecordingOverlay, PlacedByStyleAndPositionOnTheWorkArea) {
  panels()->set_work_area("screen", shell::PhysicalRect{{0, 30}, {1920, 1050}});
  change_settings([](settings::AppSettings& s) { s.overlay_style = settings::OverlayStyle::Compact; });
  show_state(*app, "recording");
  EXPECT_EQ(position_of(kRecordingOverlay), (shell::PhysicalPosition{(1920 - 258) / 2.0, 30 + 1050 - 45}));
  change_settings([](settings::AppSettings& s) { s.overlay_position = settings::OverlayPosition::Top; });
  show_state(*app, "recording");
  EXPECT_EQ(position_of(kRecordingOverlay), (shell::PhysicalPosition{(1920 - 258) / 2.0, 30 + 46}));
}

TEST_F(RecordingOverlay, FollowsThePointersMonitor) {
  panels()->set_monitors({shell::Monitor{"left", {0, 0}, {1920, 1080}, 1.0}, shell::Monitor{"right", {1920, 0}, {1280, 1024}, 1.0}});
  auto synth = std::make_unique<platform::FakeKeyboardSynthesizer>();
  synth->pointer = {2000, 10};
  app->manage(std::make_shared<text_output::InputSynthState>(std::move(synth)));
  show_state(*app, "recording");
  EXPECT_EQ(position_of(kRecordingOverlay), (shell::PhysicalPosition{1920 + (1280 - 344) / 2.0, 1024 - 56 - 15}));
}

TEST_F(RecordingOverlay, WithoutAnyMonitorTheWindowIsResizedButNotMoved) {
  panels()->set_monitors({});
  show_state(*app, "recording");
  const auto calls = calls_for(kRecordingOverlay);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "set_size recording_overlay 344x56"), calls.end());
  EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("set_position"); }));
  EXPECT_EQ(overlay_window_origin(*app, 344, 56), std::nullopt);
}

TEST_F(RecordingOverlay, ShowQueuedForTheMainThreadIsDroppedWhenANewerTicketExists) {
  const auto ticket = OVERLAY_GENERATION.fetch_add(1) + 1;
  OVERLAY_GENERATION.fetch_add(1);  // a newer show or hide took a ticket
  show_overlay_window(*app, ticket);
  headless().flush();
  EXPECT_FALSE(visible(kRecordingOverlay));
  show_overlay_window(*app, OVERLAY_GENERATION.load());
  headless().flush();
  EXPECT_TRUE(visible(kRecordingOverlay));
  EXPECT_FALSE(headless().window_state(kRecordingOverlay)->focused);
}

TEST_F(RecordingOverlay, WithoutItsPanelTheWindowIsShownThroughTheShell) {
  clear_panel_registry();
  show_state(*app, "recording");
  headless().flush();
  EXPECT_TRUE(visible(kRecordingOverlay));
  EXPECT_TRUE(log.contains("overlay: macOS panel unavailable; using window show"));
}

TEST_F(RecordingOverlay, WithoutItsWindowOnlyTheApplicationsEventsGo) {
  ASSERT_TRUE(app->get_window(kRecordingOverlay)->destroy());
  show_state(*app, "recording");
  hide_overlay(*app);
  EXPECT_EQ(payloads("main", "show-overlay").size(), 1u);
  EXPECT_EQ(payloads("main", "hide-overlay").size(), 1u);
  EXPECT_EQ(recorded_phases(), (std::vector<std::string>{"recording", "idle"}));
}

class PinnedReadingLayout : public OverlayFixture {
 protected:
  std::vector<shell::Monitor> monitors() const override { return {shell::Monitor{"retina", {0, 0}, {2880, 1800}, 2.0}}; }
};

TEST_F(PinnedReadingLayout, SavedLayoutIsRaisedToTheMinimumAndUsedForReading) {
  change_settings([](settings::AppSettings& s) {
    s.read_aloud_panel_pinned = true;
    s.read_aloud_panel_layout = settings::ReadingPanelLayout{100, 100, 200, 100};
  });
  READ_ALOUD_ACTIVE = true;
  set_overlay_mode(*app, true, "reading", 430);
  headless().flush();
  EXPECT_EQ(size_of(kRecordingOverlay), (shell::PhysicalSize{720, 440}));
  EXPECT_EQ(position_of(kRecordingOverlay), (shell::PhysicalPosition{100, 100}));
  EXPECT_EQ(size_override(), (Size{360, 220}));
  // Unpinned: the default reading size.
  change_settings([](settings::AppSettings& s) { s.read_aloud_panel_pinned = false; });
  set_overlay_mode(*app, true, "reading", 430);
  EXPECT_EQ(size_of(kRecordingOverlay), (shell::PhysicalSize{960, 900}));
}

}  // namespace
}  // namespace orvalo::overlay
