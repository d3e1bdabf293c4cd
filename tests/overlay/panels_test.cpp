// The panel factory and registry, start-up's four panels, the pointer reports of the overlay and
// the meeting prompt, and the handler's slots.
#include "overlay/panels.h"

#include <gtest/gtest.h>

#include <limits>

#include "overlay_fixture.h"

namespace orvalo::overlay {
namespace {

using testing_support::OverlayFixture;

class OverlayPanels : public OverlayFixture {};

TEST_F(OverlayPanels, StartUpMakesFourHiddenPanelsInOrder) {
  const auto labels = app->window_labels();
  EXPECT_EQ(labels, (std::vector<std::string>{"main", kRecordingOverlay, kCorrectionCard, kMeetingPrompt, kMeetingNotch}));
  struct Case {
    const char* label;
    const char* page;
    int level;
    shell::PhysicalSize size;
    shell::PhysicalPosition position;
  };
  // 1920 x 1080 at scale 1: the overlay centred 15 above the bottom, the card and prompt at the
  // top-right corner, the notch around the virtual gap.
  const Case cases[] = {
      {kRecordingOverlay, "src/overlay/index.html", 25, {344, 56}, {(1920 - 344) / 2.0, 1080 - 56 - 15}},
      {kCorrectionCard, "src/overlay/correction-card.html", 101, {360, 116}, {1920 - 376, 16}},
      {kMeetingPrompt, "src/overlay/meeting-prompt.html", 101, {400, 112}, {1920 - 416, 32}},
      {kMeetingNotch, "src/overlay/meeting-notch.html", 101, {136, 24}, {957 - 92, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto w = headless().window_state(c.label);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->config.kind, shell::WindowKind::Panel);
    EXPECT_EQ(w->config.page, c.page);
    EXPECT_FALSE(w->visible);
    EXPECT_FALSE(w->config.focus);
    EXPECT_FALSE(w->config.decorations);
    EXPECT_TRUE(w->config.transparent);
    EXPECT_EQ(panels()->level(c.label), c.level);
    EXPECT_EQ(w->inner, c.size);
    EXPECT_EQ(w->position, c.position);
    EXPECT_NE(panel_for_label(c.label), nullptr);
  }
  EXPECT_TRUE(headless().window_state(kRecordingOverlay)->config.resizable);
  EXPECT_TRUE(log.contains("meeting prompt panel pre-created (hidden)"));
}

TEST_F(OverlayPanels, StartUpAgainLogsEachPanelItCannotMake) {
  // Start-up again with every label taken: each panel is logged as not made and nothing else breaks.
  logging::LogCapture again;
  create_startup_panels(*app);
  const auto errors = again.messages(logging::Level::Error);
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_TRUE(errors[0].starts_with("Failed to create recording overlay panel: "));
  EXPECT_TRUE(errors[1].starts_with("Failed to pre-create correction card panel: "));
  EXPECT_TRUE(errors[2].starts_with("Failed to pre-create meeting prompt panel: "));
  EXPECT_TRUE(errors[3].starts_with("Failed to create meeting notch panel: "));
}

TEST_F(OverlayPanels, OverlayPointerReportsGoOnlyToItsOwnWindow) {
  // The page reads y from the bottom edge: 56 - 10 = 46.
  EXPECT_TRUE(panels()->pointer_motion(kRecordingOverlay, {shell::PointerMotion::Kind::Move, 20, 10}));
  EXPECT_TRUE(panels()->pointer_motion(kRecordingOverlay, {shell::PointerMotion::Kind::Move, 21.5, 11}));
  EXPECT_TRUE(panels()->pointer_motion(kRecordingOverlay, {shell::PointerMotion::Kind::Exit, 400, 11}));
  EXPECT_EQ(payloads(kRecordingOverlay, "reading-panel-mouse"),
            (std::vector<std::string>{R"({"kind":"move","x":20.0,"y":46.0})", R"({"kind":"move","x":21.5,"y":45.0})",
                                      R"({"kind":"exit"})"}));
  for (const char* other : {"main", kCorrectionCard, kMeetingPrompt, kMeetingNotch})
    EXPECT_TRUE(payloads(other, "reading-panel-mouse").empty()) << other;
}

TEST_F(OverlayPanels, PromptPointerReportsAsMpMouseWithNullForNonFinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(panels()->pointer_motion(kMeetingPrompt, {shell::PointerMotion::Kind::Move, 5, 100}));
  EXPECT_TRUE(panels()->pointer_motion(kMeetingPrompt, {shell::PointerMotion::Kind::Move, nan, 1}));
  EXPECT_TRUE(panels()->pointer_motion(kMeetingPrompt, {shell::PointerMotion::Kind::Exit, 0, 0}));
  EXPECT_EQ(payloads(kMeetingPrompt, "mp-mouse"),
            (std::vector<std::string>{R"({"kind":"move","x":5.0,"y":12.0})", R"({"kind":"move","x":null,"y":111.0})",
                                      R"({"kind":"exit"})"}));
  EXPECT_TRUE(payloads("main", "mp-mouse").empty());
  // The card and the notch have no pointer reports.
  EXPECT_FALSE(panels()->pointer_motion(kCorrectionCard, {shell::PointerMotion::Kind::Move, 1, 1}));
  EXPECT_FALSE(panels()->pointer_motion(kMeetingNotch, {shell::PointerMotion::Kind::Move, 1, 1}));
}

TEST_F(OverlayPanels, PayloadsAfterTheOverlayGrew) {
  set_overlay_mode(*app, true, "agent", 560);
  EXPECT_TRUE(panels()->pointer_motion(kRecordingOverlay, {shell::PointerMotion::Kind::Move, 470, 570}));
  EXPECT_EQ(payloads(kRecordingOverlay, "reading-panel-mouse"),
            (std::vector<std::string>{R"({"kind":"move","x":470.0,"y":10.0})"}));
}

TEST_F(OverlayPanels, SecondPanelUnderALabelReplacesTheRegistryEntry) {
  auto first = panel_for_label(kCorrectionCard);
  ASSERT_TRUE(app->get_window(kCorrectionCard)->destroy());
  auto made = make_overlay_panel(*app, panel_spec(kCorrectionCard, {1, 2}, {360, 116}));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(panel_for_label(kCorrectionCard), *made);
  EXPECT_NE(panel_for_label(kCorrectionCard), first);
  EXPECT_EQ(panel_for_label("no_such_panel"), nullptr);
}

TEST(PromptMouseHandlerSlots, CallableIsOutOfItsSlotWhileItRuns) {
  PromptMouseHandler handler;
  int outer = 0, nested = 0, replaced = 0;
  handler.set(PromptMouseHandler::Slot::Moved, [&](const shell::PointerMotion& m) {
    ++outer;
    handler.deliver(PromptMouseHandler::Slot::Moved, m);  // arrives during the call: dropped
  });
  handler.deliver(PromptMouseHandler::Slot::Moved, {});
  handler.deliver(PromptMouseHandler::Slot::Moved, {});
  EXPECT_EQ(outer, 2);
  EXPECT_EQ(nested, 0);
  // A callable put in during the call replaces the running one afterwards.
  handler.set(PromptMouseHandler::Slot::Exited, [&](const shell::PointerMotion&) {
    handler.set(PromptMouseHandler::Slot::Exited, [&](const shell::PointerMotion&) { ++replaced; });
  });
  handler.deliver(PromptMouseHandler::Slot::Exited, {});
  handler.deliver(PromptMouseHandler::Slot::Exited, {});
  EXPECT_EQ(replaced, 1);
  // Empty slots do nothing.
  handler.deliver(PromptMouseHandler::Slot::Entered, {});
  handler.deliver(PromptMouseHandler::Slot::CursorUpdate, {});
}

}  // namespace
}  // namespace orvalo::overlay
