// The reading panel's commands through the real dispatcher on the headless window layer (one
// monitor at scale 2, the overlay panels made as at start-up, the pointer from a fake keyboard
// synthesiser) with the settings store in a temporary folder. One table of cases in order: each
// row sets the scene, calls one command and checks its answer and what was stored.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent_cli/cancel.h"
#include "command_harness.h"
#include "overlay/overlay_fixture.h"
#include "platform/keyboard_synthesizer.h"
#include "read_aloud/start.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "support/temp_env.h"
#include "text_output/text_output.h"
#include "tts/playback_state.h"

namespace orvalo::commands {
namespace {

using nlohmann::json;
using settings::ReadingPanelLayout;

// Each test gets a new object of this fixture, so `stop`, the counter and the queue start anew.
// The stores, the neighbour functions and the cancel flag live outside it and outlast a test,
// which is why SetUp and TearDown reset or restore them by hand.
class ReadingPanelCommands : public overlay::testing_support::OverlayFixture {
 protected:
  // Frames and pointer positions in these tests are physical pixels, and scale 2 halves them into
  // logical units. A pointer at (140, 220) over a panel at (100, 200) is 40 and 20 physical pixels
  // in, so the command answers [20.0, 10.0].
  std::vector<shell::Monitor> monitors() const override { return {shell::Monitor{"screen", {0, 0}, {3840, 2160}, 2.0}}; }

  void SetUp() override {
    settings::reset_stores_for_tests();
    OverlayFixture::SetUp();
    // The overlay reads the same store the commands write.
    overlay::environment().settings = [] { return settings::get_settings(); };
    auto synth = std::make_unique<platform::FakeKeyboardSynthesizer>();
    // Taken before the move below: the move hands over ownership of the same object, so the
    // address stays good for as long as the app's state holds the synthesiser. Tests move the
    // pointer by writing through it.
    pointer = &synth->pointer;
    app->state().manage(std::make_shared<text_output::InputSynthState>(std::move(synth)));
    app->state().manage(std::make_shared<shell::AppHandle>(shell::AppHandle{app.get()}));
    app->state().manage(stop);
    saved_neighbours = read_aloud::start_neighbours();
    // The lambda captures this fixture, so it must not outlive the test; TearDown puts back the
    // copy saved just before.
    read_aloud::start_neighbours().unregister_cancel_shortcut = [this](shell::App&) { ++binding_released; };
    dispatcher = std::make_unique<Dispatcher>(default_command_bodies(), app->state(), tasks, app.get());
  }
  void TearDown() override {
    // The dispatcher was built on the app's state and the task queue, so it goes first, while both
    // still exist.
    dispatcher.reset();
    read_aloud::start_neighbours() = saved_neighbours;
    agent_cli::AGENT_CANCEL_REQUESTED.store(false);
    OverlayFixture::TearDown();
    settings::reset_stores_for_tests();
  }

  shell::InvokeResult call(const std::string& name, const json& args) {
    // Handling a call queues its work and the drain then runs it, so the answer has to be in
    // before the function returns; the callback writes to this local by reference. With no answer
    // the check fails and a default result is returned, so that the test does not throw on an
    // empty optional.
    std::optional<shell::InvokeResult> answer;
    EXPECT_TRUE(dispatcher->handle(Call{name, args.dump(), "recording_overlay", [&](shell::InvokeResult r) { answer = std::move(r); }}));
    tasks.drain();
    EXPECT_TRUE(answer) << name;
    return answer.value_or(shell::InvokeResult{});
  }
  void place_panel(int x, int y, int width, int height) {
    headless().set_window_state(overlay::kRecordingOverlay, [&](shell::HeadlessWindowState& w) {
      w.position = shell::PhysicalPosition{static_cast<double>(x), static_cast<double>(y)};
      w.inner = shell::PhysicalSize{static_cast<double>(width), static_cast<double>(height)};
    });
  }

  orvalo::testing::TempEnv env;
  platform::PointerLocation* pointer = nullptr;
  std::shared_ptr<tts::StopSpeaking> stop = std::make_shared<tts::StopSpeaking>();
  read_aloud::StartNeighbours saved_neighbours;
  int binding_released = 0;
  harness::QueueExecutor tasks;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(ReadingPanelCommands, EdgeCasesInOrder) {
  struct Row {
    const char* name;
    std::function<void()> scene;
    std::string command;
    json args;
    json answer;                   // the answer's JSON, or the error text as a JSON string
    bool ok;
    std::function<void(const settings::AppSettings&)> check;
  };
  auto layout_is = [](std::optional<ReadingPanelLayout> want) {
    // Captured by value because `want` is a parameter of the outer lambda and is gone by the time
    // the loop runs the check.
    return [want](const settings::AppSettings& s) { EXPECT_EQ(s.read_aloud_panel_layout, want); };
  };
  // A row builds on what earlier rows left, so the order matters: size 300 is expected to leave 16
  // because the row before stored 16, and the edge rows use the panel placed by the first pointer
  // row. The panel spans x from 100 up to but not including 100 + 960 = 1060, and y from 200 up to
  // but not including 200 + 900 = 1100, so a pointer at exactly 1060 or 1100 gets null, as does
  // one at y 199. The scenes run later, inside the loop, not while the table is built.
  const std::vector<Row> rows = {
      {"pinning stores the panel's physical frame", [&] { place_panel(100, 200, 960, 900); }, "set_reading_panel_pinned",
       {{"pinned", true}}, nullptr, true,
       [](const settings::AppSettings& s) {
         EXPECT_TRUE(s.read_aloud_panel_pinned);
         EXPECT_EQ(s.read_aloud_panel_layout, (ReadingPanelLayout{100, 200, 960, 900}));
       }},
      {"a move then a save stores the new place and keeps the logical size", [&] { place_panel(300, 50, 960, 900); },
       "save_reading_panel_layout", json::object(), nullptr, true,
       [](const settings::AppSettings& s) {
         EXPECT_EQ(s.read_aloud_panel_layout, (ReadingPanelLayout{300, 50, 960, 900}));
         // The size override is logical: 960 / 2 = 480 and 900 / 2 = 450.
         EXPECT_EQ(overlay::size_override(), (overlay::Size{480, 450}));
       }},
      {"unpinning clears the layout, then the re-layout finds no reading", [] {}, "set_reading_panel_pinned",
       {{"pinned", false}}, "No active Read Aloud panel", false,
       [](const settings::AppSettings& s) {
         // The command answers an error and has still stored its change, because the settings are
         // written before the re-layout fails. A failed answer therefore does not mean that
         // nothing was kept.
         EXPECT_FALSE(s.read_aloud_panel_pinned);
         EXPECT_EQ(s.read_aloud_panel_layout, std::nullopt);
       }},
      {"a save while unpinned stores nothing", [&] { place_panel(10, 20, 500, 500); }, "save_reading_panel_layout",
       json::object(), nullptr, true, layout_is(std::nullopt)},
      {"the pointer inside, at scale 2", [&] { place_panel(100, 200, 960, 900), *pointer = {140, 220}; },
       "reading_panel_pointer", json::object(), json::array({20.0, 10.0}), true, nullptr},
      {"the pointer on the right edge is outside", [&] { *pointer = {1060, 300}; }, "reading_panel_pointer",
       json::object(), nullptr, true, nullptr},
      {"the pointer on the bottom edge is outside", [&] { *pointer = {150, 1100}; }, "reading_panel_pointer",
       json::object(), nullptr, true, nullptr},
      {"the pointer above the panel", [&] { *pointer = {150, 199}; }, "reading_panel_pointer", json::object(), nullptr,
       true, nullptr},
      {"font size 8 is raised to 12", [] {}, "set_reading_panel_font_size", {{"size", 8}}, nullptr, true,
       [](const settings::AppSettings& s) { EXPECT_EQ(s.read_aloud_font_size, 12); }},
      {"font size 30 is lowered to 24", [] {}, "set_reading_panel_font_size", {{"size", 30}}, nullptr, true,
       [](const settings::AppSettings& s) { EXPECT_EQ(s.read_aloud_font_size, 24); }},
      {"font size 16 is kept", [] {}, "set_reading_panel_font_size", {{"size", 16}}, nullptr, true,
       [](const settings::AppSettings& s) { EXPECT_EQ(s.read_aloud_font_size, 16); }},
      {"font size 300 fails decoding and stores nothing", [] {}, "set_reading_panel_font_size", {{"size", 300}},
       "invalid args `size` for command `set_reading_panel_font_size`: invalid value: integer `300`, expected u8",
       false, [](const settings::AppSettings& s) { EXPECT_EQ(s.read_aloud_font_size, 16); }},
      {"speed 0.25 is raised to 0.5", [] {}, "change_read_aloud_speed_setting", {{"speed", 0.25}}, nullptr, true,
       [](const settings::AppSettings& s) { EXPECT_EQ(s.read_aloud_speed, 0.5); }},
      {"speed 4 is lowered to 3", [] {}, "change_read_aloud_speed_setting", {{"speed", 4}}, nullptr, true,
       [](const settings::AppSettings& s) { EXPECT_EQ(s.read_aloud_speed, 3.0); }},
      {"repeated intro ids are both kept", [] {}, "change_dismissed_intros_setting", {{"ids", {"welcome", "welcome"}}},
       nullptr, true,
       [](const settings::AppSettings& s) {
         EXPECT_EQ(s.dismissed_intros, (std::vector<std::string>{"welcome", "welcome"}));
       }},
      {"an empty list empties them", [] {}, "change_dismissed_intros_setting", {{"ids", json::array()}}, nullptr, true,
       [](const settings::AppSettings& s) { EXPECT_TRUE(s.dismissed_intros.empty()); }},
      {"show text off", [] {}, "change_read_aloud_show_text_setting", {{"enabled", false}}, nullptr, true,
       [](const settings::AppSettings& s) { EXPECT_FALSE(s.read_aloud_show_text); }},
      {"focus mode on", [] {}, "change_read_aloud_focus_mode_setting", {{"enabled", true}}, nullptr, true,
       [](const settings::AppSettings& s) { EXPECT_TRUE(s.read_aloud_focus_mode); }},
      {"banner dismissed", [] {}, "change_read_aloud_banner_dismissed_setting", {{"dismissed", true}}, nullptr, true,
       [](const settings::AppSettings& s) { EXPECT_TRUE(s.read_aloud_banner_dismissed); }},
      {"a corner's name is matched with its letter case", [] {}, "start_reading_corner_resize",
       {{"corner", "northwest"}, {"x", 10}, {"y", 10}}, "Invalid resize corner", false, nullptr},
      {"a view switch with no reading", [] {}, "set_reading_view", {{"view", "compact"}, {"minimizeMain", false}},
       "No active Read Aloud panel", false, nullptr},
      {"an unknown view while reading", [] { overlay::READ_ALOUD_ACTIVE.store(true); }, "set_reading_view",
       {{"view", "sideways"}, {"minimizeMain", false}}, "Unknown reading view", false, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.scene();
    const auto r = call(row.command, row.args);
    EXPECT_EQ(r.ok, row.ok) << r.json;
    EXPECT_EQ(json::parse(r.json), row.answer);
    // Calling an empty std::function throws, so rows given nullptr for their check are skipped.
    if (row.check) row.check(settings::get_settings());
  }
}

// What the reading panel changes, the main window shows: each setting it stores is announced to
// every window with the value as stored (a clamped size or speed, not the one asked for).
TEST_F(ReadingPanelCommands, PanelSettingsAreAnnouncedWithTheStoredValue) {
  struct Row {
    std::string command;
    json args;
    // Compared as text, so the number's form counts: the speed is a floating-point value, so 4 is
    // announced as 3.0 and not as 3.
    std::string announced;
  };
  const Row rows[] = {
      {"set_reading_panel_font_size", {{"size", 8}}, R"({"setting":"read_aloud_font_size","value":12})"},
      {"change_read_aloud_speed_setting", {{"speed", 4}}, R"({"setting":"read_aloud_speed","value":3.0})"},
      {"change_read_aloud_show_text_setting", {{"enabled", false}}, R"({"setting":"read_aloud_show_text","value":false})"},
      {"change_read_aloud_focus_mode_setting", {{"enabled", true}}, R"({"setting":"read_aloud_focus_mode","value":true})"},
      {"change_read_aloud_banner_dismissed_setting", {{"dismissed", true}},
       R"({"setting":"read_aloud_banner_dismissed","value":true})"},
      {"change_dismissed_intros_setting", {{"ids", {"welcome"}}}, R"({"setting":"dismissed_intros","value":["welcome"]})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    // Drops the events of the earlier rows, so the exact list comparison below also proves that
    // one call sends one event to each window and no second one.
    clear_recordings();
    const auto r = call(row.command, row.args);
    EXPECT_TRUE(r.ok) << r.json;
    EXPECT_EQ(payloads("main", "settings-changed"), (std::vector<std::string>{row.announced}));
    EXPECT_EQ(payloads(overlay::kRecordingOverlay, "settings-changed"), (std::vector<std::string>{row.announced}));
  }
  // A value the command refuses to decode stores nothing and announces nothing.
  clear_recordings();
  // 300 does not fit the u8 argument and fails in decoding, so it never gets as far as being
  // lowered to 24 like 30 is.
  EXPECT_FALSE(call("set_reading_panel_font_size", {{"size", 300}}).ok);
  EXPECT_TRUE(payloads("main", "settings-changed").empty());
}

TEST_F(ReadingPanelCommands, CloseWithNothingReadingStillStopsAndHides) {
  overlay::READ_ALOUD_ACTIVE.store(true);
  overlay::set_overlay_mode(*app, true, "reading", 430);
  clear_recordings();
  const auto r = call("close_reading_overlay", json::object());
  EXPECT_TRUE(r.ok) << r.json;
  // The close has to do its whole job even when no playback exists: raise the speech stop and the
  // agent cancel flag, drop the active flag and release the shortcut exactly once.
  EXPECT_TRUE(stop->value.load());
  EXPECT_TRUE(agent_cli::AGENT_CANCEL_REQUESTED.load());
  EXPECT_FALSE(overlay::READ_ALOUD_ACTIVE.load());
  EXPECT_EQ(binding_released, 1);
  EXPECT_EQ(payloads(overlay::kRecordingOverlay, "overlay-reading-mode"), (std::vector<std::string>{"false"}));
  EXPECT_FALSE(payloads(overlay::kRecordingOverlay, "hide-overlay").empty());
}

TEST_F(ReadingPanelCommands, PinningWithoutTheWindowChangesNothing) {
  ASSERT_TRUE(app->get_window(overlay::kRecordingOverlay)->destroy());
  headless().flush();
  // Both commands get the same arguments. The save needs none, as the table above calls it with an
  // empty object, and it answers about the window and not about the extra key.
  for (const char* command : {"set_reading_panel_pinned", "save_reading_panel_layout"}) {
    const auto r = call(command, {{"pinned", true}});
    EXPECT_FALSE(r.ok) << command;
    EXPECT_EQ(json::parse(r.json), "Reading window unavailable") << command;
  }
  // A refused pin leaves the flag as it was, unlike the unpinning above, whose error comes after
  // its change is stored.
  EXPECT_FALSE(settings::get_settings().read_aloud_panel_pinned);
  // With no window the pointer query answers null and not an error, the same answer as for a
  // pointer outside the panel, so a caller cannot tell the two apart.
  EXPECT_EQ(call("reading_panel_pointer", json::object()).json, "null");
}

}  // namespace
}  // namespace orvalo::commands
