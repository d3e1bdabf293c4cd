// The meeting notch (show, place, publish, hide 400 ms later, long timer), the meeting prompt
// (duplicate rule, replacement, no monitor, hide) and the correction card (reuse, first creation,
// what the log may hold) on the headless shell.
#include <gtest/gtest.h>

#include "correction_tracker/types.h"
#include "correction_watcher/correction_card.h"
#include "overlay_fixture.h"

namespace orvalo::overlay {
namespace {

using namespace std::chrono_literals;
using testing_support::OverlayFixture;

const nlohmann::json kActive = {{"active", true}, {"paused", false}, {"recorded_ms", 1500}};
const nlohmann::json kStopped = {{"active", false}, {"paused", false}, {"recorded_ms", 0}};

class MeetingNotch : public OverlayFixture {
 protected:
  std::vector<shell::Monitor> monitors() const override { return {shell::Monitor{"screen", {0, 0}, {1920, 1080}, 1.0}}; }
  void SetUp() override {
    OverlayFixture::SetUp();
    panels()->set_work_area("screen", shell::PhysicalRect{{0, 25}, {1920, 1055}});
  }
  void update(const nlohmann::json& state, bool active) {
    (void)app->run_on_main([&] { update_meeting_notch(*app, state, active); });
  }
};

TEST_F(MeetingNotch, ActiveStateShowsPlacesAndPublishesTheFrame) {
  EXPECT_EQ(current_notch_frame(), std::nullopt);
  update(kActive, true);
  EXPECT_TRUE(visible(kMeetingNotch));
  EXPECT_FALSE(headless().window_state(kMeetingNotch)->focused);
  EXPECT_EQ(position_of(kMeetingNotch), (shell::PhysicalPosition{865, 0}));
  EXPECT_EQ(size_of(kMeetingNotch), (shell::PhysicalSize{136, 25}));
  const MeetingNotchFrame frame{136, 25, 6, 25, 92};
  EXPECT_EQ(current_notch_frame(), frame);
  const std::string frame_json = R"({"width":136.0,"height":25.0,"notch_width":6.0,"notch_height":25.0,"wing_left":92.0})";
  EXPECT_EQ(payloads("main", "meeting-notch-frame"), (std::vector<std::string>{frame_json}));
  EXPECT_EQ(payloads(kMeetingNotch, "meeting-overlay"), (std::vector<std::string>{kActive.dump()}));
  EXPECT_TRUE(payloads("main", "meeting-overlay").empty());
  EXPECT_EQ(panels()->level(kMeetingNotch), 101);
}

TEST_F(MeetingNotch, InactiveStateHidesAfter400Ms) {
  update(kActive, true);
  update(kStopped, false);
  EXPECT_EQ(payloads(kMeetingNotch, "meeting-overlay").back(), kStopped.dump());
  advance_when_asleep(1, 399ms);
  headless().flush();
  EXPECT_TRUE(visible(kMeetingNotch));
  sleeper.advance(1ms);
  EXPECT_TRUE(orvalo::testing::eventually([&] { return !visible(kMeetingNotch); }, 10s));
  // The frame outlives the meeting.
  EXPECT_TRUE(current_notch_frame().has_value());
}

TEST_F(MeetingNotch, LongTimerReLaysOutOnlyAVisibleNotchAndOnlyOnChange) {
  set_notch_long_timer(*app, true);  // hidden: nothing published
  headless().flush();
  EXPECT_TRUE(payloads("main", "meeting-notch-frame").empty());
  update(kActive, true);
  EXPECT_EQ(current_notch_frame()->wing_left, 108);
  EXPECT_EQ(position_of(kMeetingNotch), (shell::PhysicalPosition{957 - 108, 0}));
  clear_recordings();
  set_notch_long_timer(*app, true);  // unchanged: no re-layout
  headless().flush();
  EXPECT_TRUE(payloads("main", "meeting-notch-frame").empty());
  set_notch_long_timer(*app, false);
  headless().flush();
  EXPECT_EQ(payloads("main", "meeting-notch-frame").size(), 1u);
  EXPECT_EQ(current_notch_frame()->wing_left, 92);
  EXPECT_EQ(size_of(kMeetingNotch), (shell::PhysicalSize{136, 25}));
}

TEST_F(MeetingNotch, HousingFromTheScreenProvider) {
  panels()->set_monitors({shell::Monitor{"laptop", {0, 0}, {3024, 1964}, 2.0}});
  ScreenInfo housing;
  housing.frame = Rect{0, 0, 1512, 982};
  housing.safe_area_top = 32;
  housing.auxiliary_top_left = Rect{0, 0, 663.5, 32};
  housing.auxiliary_top_right = Rect{848.5, 0, 663.5, 32};
  {
    std::lock_guard lock(mutex);
    screens = {housing};
  }
  update(kActive, true);
  EXPECT_EQ(current_notch_frame(), (MeetingNotchFrame{315, 32, 185, 32, 92}));
}

TEST_F(MeetingNotch, NoMonitorShowsWhereItWasWithoutAFrame) {
  panels()->set_monitors({});
  update(kActive, true);
  EXPECT_TRUE(visible(kMeetingNotch));
  EXPECT_EQ(current_notch_frame(), std::nullopt);
}

class MeetingPrompt : public OverlayFixture {
 protected:
  std::vector<shell::Monitor> monitors() const override { return {shell::Monitor{"wide", {2880, 0}, {3456, 2234}, 2.0}}; }
  static MeetingPromptData prompt(std::string mode, std::string kind, std::string name = "Zoom call") {
    MeetingPromptData d;
    d.mode = std::move(mode);
    d.kind = std::move(kind);
    d.display_name = std::move(name);
    d.capture_mode = "local";
    return d;
  }
  void show(const MeetingPromptData& d) {
    show_meeting_prompt(*app, d);  // from this thread: queued for the main thread
    headless().flush();
  }
};

TEST_F(MeetingPrompt, ShownAtTheTopRightWithItsData) {
  show(prompt("detect", "zoom"));
  EXPECT_TRUE(visible(kMeetingPrompt));
  EXPECT_FALSE(headless().window_state(kMeetingPrompt)->focused);
  // 2880 / 2 + 3456 / 2 - 400 - 16 = 2752 points, 32 below the top; the window is at scale 2.
  EXPECT_EQ(position_of(kMeetingPrompt), (shell::PhysicalPosition{2752 * 2, 64}));
  EXPECT_EQ(payloads("main", "meeting-prompt-data"),
            (std::vector<std::string>{
                R"({"mode":"detect","capture_mode":"local","kind":"zoom","display_name":"Zoom call","seconds":0,"has_link":false})"}));
  EXPECT_EQ(active_meeting_prompt(), prompt("detect", "zoom"));
  EXPECT_TRUE(log.contains("show_meeting_prompt: mode=detect kind=zoom at (2752,32)"));
}

TEST_F(MeetingPrompt, DuplicateDetectWhileVisibleChangesNothing) {
  show(prompt("detect", "zoom", "First"));
  (void)app->get_window(kMeetingPrompt)->set_size(shell::LogicalSize{400, 200});  // the page grew it
  clear_recordings();
  show(prompt("detect", "zoom", "Second"));
  EXPECT_TRUE(payloads("main", "meeting-prompt-data").empty());
  EXPECT_TRUE(calls_for(kMeetingPrompt).empty());
  EXPECT_EQ(active_meeting_prompt()->display_name, "First");
}

TEST_F(MeetingPrompt, OtherKindsModesAndHiddenPromptsAreShownAgain) {
  struct Case {
    const char* name;
    MeetingPromptData first, second;
    bool hide_between;
  };
  const Case cases[] = {
      {"detect for another kind", prompt("detect", "zoom"), prompt("detect", "slack"), false},
      {"another mode, same kind", prompt("detect", "zoom"), prompt("ended", "zoom"), false},
      {"same mode twice but not detect", prompt("ended", "zoom", "A"), prompt("ended", "zoom", "B"), false},
      {"same detect after a hide", prompt("detect", "zoom"), prompt("detect", "zoom"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    show(c.first);
    (void)app->get_window(kMeetingPrompt)->set_size(shell::LogicalSize{400, 200});
    if (c.hide_between) {
      hide_meeting_prompt(*app);
      headless().flush();
      EXPECT_FALSE(visible(kMeetingPrompt));
    }
    clear_recordings();
    show(c.second);
    EXPECT_EQ(payloads("main", "meeting-prompt-data").size(), 1u);
    EXPECT_EQ(active_meeting_prompt(), c.second);
    EXPECT_TRUE(visible(kMeetingPrompt));
    EXPECT_EQ(size_of(kMeetingPrompt), (shell::PhysicalSize{800, 224})) << "400 x 112 again";
  }
}

TEST_F(MeetingPrompt, WithoutAMonitorTheDataIsKeptButNothingShown) {
  panels()->set_monitors({});
  show(prompt("upcoming", "meet"));
  EXPECT_EQ(active_meeting_prompt(), prompt("upcoming", "meet"));
  EXPECT_FALSE(visible(kMeetingPrompt));
  EXPECT_TRUE(payloads("main", "meeting-prompt-data").empty());
  EXPECT_TRUE(log.contains("show_meeting_prompt: no monitor position available"));
}

TEST_F(MeetingPrompt, SameDetectIsShownWhenTheStoredOneNeverReachedTheScreen) {
  panels()->set_monitors({});
  show(prompt("detect", "zoom"));
  EXPECT_FALSE(visible(kMeetingPrompt));
  panels()->set_monitors({shell::Monitor{"wide", {2880, 0}, {3456, 2234}, 2.0}});
  show(prompt("detect", "zoom"));
  EXPECT_TRUE(visible(kMeetingPrompt));
  EXPECT_EQ(payloads("main", "meeting-prompt-data").size(), 1u);
}

TEST_F(MeetingPrompt, HideEmptiesTheSlotEvenWithoutAWindow) {
  show(prompt("detect", "zoom"));
  ASSERT_TRUE(app->get_window(kMeetingPrompt)->destroy());
  hide_meeting_prompt(*app);
  headless().flush();
  EXPECT_EQ(active_meeting_prompt(), std::nullopt);
  // The next show makes the panel again.
  show(prompt("detect", "zoom"));
  EXPECT_TRUE(visible(kMeetingPrompt));
  EXPECT_NE(panel_for_label(kMeetingPrompt), nullptr);
}

TEST_F(MeetingPrompt, HeightAndCursor) {
  set_meeting_prompt_height(*app, 500);
  EXPECT_EQ(size_of(kMeetingPrompt), (shell::PhysicalSize{800, 640}));
  set_meeting_prompt_height(*app, 10);
  EXPECT_EQ(size_of(kMeetingPrompt), (shell::PhysicalSize{800, 224}));
  set_prompt_cursor(*app, true);
  headless().flush();
  EXPECT_EQ(panels()->cursor(kMeetingPrompt), "pointer");
  set_prompt_cursor(*app, false);
  headless().flush();
  EXPECT_EQ(panels()->cursor(kMeetingPrompt), "default");
}

class CorrectionCard : public MeetingPrompt {};

TEST_F(CorrectionCard, ReuseMovesAndSendsDataWithoutResizing) {
  (void)app->get_window(kCorrectionCard)->set_size(shell::LogicalSize{360, 200});
  show_correction_card(*app, "teh", "their");
  headless().flush();
  EXPECT_TRUE(visible(kCorrectionCard));
  EXPECT_FALSE(headless().window_state(kCorrectionCard)->focused);
  EXPECT_EQ(position_of(kCorrectionCard), (shell::PhysicalPosition{2792 * 2, 32}));
  EXPECT_EQ(size_of(kCorrectionCard), (shell::PhysicalSize{720, 400}));
  headless().flush();
  std::vector<std::string> order;
  for (const auto& e : headless().events())
    if (e.label == "main") order.push_back(e.event + " " + e.payload_json);
  EXPECT_EQ(order, (std::vector<std::string>{R"(correction-card-data {"from":"teh","to":"their"})", "correction-card-show null"}));
  EXPECT_TRUE(log.contains("show_correction_card: reuse path (window exists)"));
  // The words never reach the log, only their lengths.
  EXPECT_TRUE(log.contains("show_correction_card: entry from=<3 chars> to=<5 chars> pos=(2792, 16)"));
  for (const auto& r : log.records()) {
    EXPECT_EQ(r.message.find("teh"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("their"), std::string::npos) << r.message;
  }
}

TEST_F(CorrectionCard, FirstCreationWhenTheWindowIsGone) {
  ASSERT_TRUE(app->get_window(kCorrectionCard)->destroy());
  show_correction_card(*app, "a", "b");
  headless().flush();
  EXPECT_TRUE(visible(kCorrectionCard));
  EXPECT_EQ(size_of(kCorrectionCard), (shell::PhysicalSize{720, 232}));
  EXPECT_TRUE(log.contains("show_correction_card: first-creation path"));
  EXPECT_TRUE(log.contains("show_correction_card: order_front_regardless returned"));
  EXPECT_EQ(payloads("main", "correction-card-show").size(), 1u);
}

TEST_F(CorrectionCard, ClearEmptiesThePendingCorrectionAndHides) {
  auto state = std::make_shared<correction_tracker::CorrectionState>();
  state->value.pending = correction_tracker::DetectedCorrection{"a", "b", 1};
  app->manage(state);
  show_correction_card(*app, "a", "b");
  headless().flush();
  EXPECT_TRUE(visible(kCorrectionCard));
  correction_watcher::clear_correction_card(*app);
  headless().flush();
  EXPECT_FALSE(visible(kCorrectionCard));
  std::lock_guard lock(state->mutex);
  EXPECT_EQ(state->value.pending, std::nullopt);
}

TEST_F(CorrectionCard, NoMonitorShowsNothing) {
  panels()->set_monitors({});
  show_correction_card(*app, "a", "b");
  headless().flush();
  EXPECT_FALSE(visible(kCorrectionCard));
  EXPECT_TRUE(log.contains("show_correction_card: no monitor position available"));
}

}  // namespace
}  // namespace orvalo::overlay
