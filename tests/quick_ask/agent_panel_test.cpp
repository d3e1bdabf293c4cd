// Agent-panel messages on the headless shell: object payloads numbered by "seq", sent to the
// recording overlay, or to every window while it does not exist.
#include "quick_ask/agent_panel.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <thread>
#include <vector>
#include <tuple>

#include "actions/action_environment.h"
#include "agent_cli/session.h"
#include "overlay/environment.h"
#include "overlay/overlay.h"
#include "shell/app.h"
#include "shell/headless_backend.h"
#include "headless_app.h"
#include "support/manual_sleeper.h"
#include "support/joined_threads.h"

namespace orvalo::quick_ask {
namespace {

using nlohmann::json;

using testing::headless_app;

// (window label, payload) of every "agent-panel" event delivered.
std::vector<std::pair<std::string, std::string>> panel_events(shell::App& app) {
  // Messages still queued would be missing from the list without this flush.
  app.headless()->flush();
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : app.headless()->events())
    if (e.event == "agent-panel") out.emplace_back(e.label, e.payload_json);
  return out;
}

// Object payloads get the next number in "seq", and a payload that is not an object goes out as it
// is, since it has no place for the number. The main window exists too but must receive nothing.
// Payloads are compared as text, which works because nlohmann::json writes object keys in
// alphabetical order.
TEST(AgentPanel, MessagesGoToTheOverlayNumberedInOrder) {
  auto app = headless_app({"main", "recording_overlay"});
  ASSERT_TRUE(app);
  // The counter is shared by the whole process, so it is set here to make the first message number
  // 1 whatever ran before.
  AGENT_PANEL_SEQ = 0;
  emit_agent_panel(*app, {{"type", "phase"}, {"phase", "speaking"}});
  emit_agent_panel(*app, {{"type", "status"}, {"kind", "tool"}, {"text", "Reading a.rs"}});
  emit_agent_panel(*app, json("not an object"));
  EXPECT_EQ(panel_events(*app),
            (std::vector<std::pair<std::string, std::string>>{
                {"recording_overlay", R"({"phase":"speaking","seq":1,"type":"phase"})"},
                {"recording_overlay", R"({"kind":"tool","seq":2,"text":"Reading a.rs","type":"status"})"},
                {"recording_overlay", R"("not an object")"}}));
}

// The number is taken once for each message and not once for each window: the counter goes from 41
// to 42, and both windows get 42.
TEST(AgentPanel, WithoutTheOverlayEveryWindowHearsIt) {
  auto app = headless_app({"main", "settings"});
  ASSERT_TRUE(app);
  AGENT_PANEL_SEQ = 41;
  emit_agent_panel(*app, {{"type", "open"}});
  const auto events = panel_events(*app);
  ASSERT_EQ(events.size(), 2u);
  for (const auto& [label, payload] : events) EXPECT_EQ(payload, R"({"seq":42,"type":"open"})") << label;
}

}  // namespace
}  // namespace orvalo::quick_ask

namespace orvalo::quick_ask {
namespace {

// The main window stands beside the overlay, so a message wrongly sent to every window would
// appear twice in the payload list.
std::unique_ptr<shell::App> overlay_app() { return testing::headless_app({"main", "recording_overlay"}); }

// Unlike panel_events this drops the window label, but it keeps "seq" in the text, so tests set
// AGENT_PANEL_SEQ before they emit.
std::vector<std::string> overlay_payloads(shell::App& app) {
  app.headless()->flush();
  std::vector<std::string> out;
  for (const auto& e : app.headless()->events())
    if (e.event == "agent-panel") out.push_back(e.payload_json);
  return out;
}

// The overlay call is replaced by a recorder, so this checks what the panel asks for (on, "agent",
// 560) and not the size the overlay ends up with.
TEST(AgentPanel, OpeningTurnsTheAgentModeOnAt560) {
  auto app = overlay_app();
  ASSERT_TRUE(app);
  std::vector<std::tuple<bool, std::string, double>> modes;
  auto env = actions::environment();
  // The mode is copied into a std::string because a string_view may not outlive the call that
  // passed it.
  env.overlay_set_mode = [&](shell::App&, bool on, std::string_view mode, double height) {
    modes.emplace_back(on, std::string(mode), height);
  };
  actions::ScopedEnvironment scoped(env);
  // Cleared first, so that finding it true afterwards proves that opening the panel set it.
  overlay::AGENT_PANEL_ACTIVE = false;
  AGENT_PANEL_SEQ = 0;
  show_agent_panel(*app);
  EXPECT_TRUE(overlay::AGENT_PANEL_ACTIVE.load());
  EXPECT_EQ(modes, (std::vector<std::tuple<bool, std::string, double>>{{true, "agent", 560}}));
  EXPECT_EQ(overlay_payloads(*app), std::vector<std::string>{R"({"seq":1,"type":"open"})"});
  // The flag is process-wide and the recorder does nothing to reset it, so it would otherwise stay
  // set for later tests.
  overlay::AGENT_PANEL_ACTIVE = false;
}

// The message is sent in every case. Its "agent" field is null both for an agent outside the three
// and when there is no session at all.
TEST(AgentPanel, OnlyThreeAgentsAreNamedOpenable) {
  using live_agent::AgentCli;
  struct Case {
    std::optional<AgentCli> kind;
    // A ready piece of JSON pasted into the expected text, which is why the names carry their own
    // quotes and null does not.
    std::string agent;
  };
  const std::vector<Case> cases = {{AgentCli::ClaudeCode, R"("Claude Code")"}, {AgentCli::Codex, R"("Codex")"},
                                   {AgentCli::Muse, R"("Muse Code")"},         {AgentCli::Gemini, "null"},
                                   {AgentCli::Grok, "null"},                   {std::nullopt, "null"}};
  for (const auto& c : cases) {
    auto app = overlay_app();
    ASSERT_TRUE(app);
    // The session outlives a single app, so the previous case's agent is cleared before the one
    // without a session relies on there being none.
    agent_cli::clear_agent_session();
    if (c.kind) agent_cli::set_agent_session(*c.kind, "session-1");
    AGENT_PANEL_SEQ = 0;
    emit_agent_openable(*app);
    EXPECT_EQ(overlay_payloads(*app), std::vector<std::string>{R"({"agent":)" + c.agent + R"(,"seq":1,"type":"openable"})"})
        << c.agent;
  }
  agent_cli::clear_agent_session();
}

// One app serves both modes; only the settings returned by the environment change between the
// rounds, so the answer must follow the current settings.
TEST(AgentPanel, TheAssistantAnswersOnlyInCloudMode) {
  auto app = overlay_app();
  ASSERT_TRUE(app);
  for (auto mode : {settings::TranscriptionMode::Cloud, settings::TranscriptionMode::Local}) {
    auto env = actions::environment();
    env.settings = [mode] {
      settings::AppSettings s;
      s.transcription_mode = mode;
      return s;
    };
    actions::ScopedEnvironment scoped(env);
    EXPECT_EQ(quick_ask_assistant_available(*app), mode == settings::TranscriptionMode::Cloud);
  }
}

}  // namespace
}  // namespace orvalo::quick_ask

namespace orvalo::quick_ask {
namespace {

// The overlay's short-lived threads (the hide's fade-out) held here and ended before the
// application they point at: destroyed first, it wakes their sleeps and joins them.
class OverlayThreads {
 public:
  // Starts from the current overlay environment and replaces just the thread starter and the
  // sleeper, leaving its other hooks as they were.
  OverlayThreads() {
    auto env = overlay::environment();
    env.start_thread = threads_.spawner();
    env.sleeper = &sleeper_;
    scoped_.emplace(std::move(env));
  }
  ~OverlayThreads() {
    // The sleeps must be interrupted before the join, or the join would wait on threads that are
    // still sleeping.
    sleeper_.interrupt();
    threads_.join();
  }

 private:
  orvalo::testing::ManualSleeper sleeper_;
  orvalo::testing::JoinedThreads threads_;
  // Declared last and so destroyed first: the environment that refers to the sleeper and the
  // threads goes away before they do.
  std::optional<overlay::ScopedEnvironment> scoped_;
};

// Runs the same opening against the real overlay code. The panel asks for a height of 560 and the
// window size becomes 480 by 580, so the overlay's size is 20 more than the height passed in.
TEST(AgentPanel, TheRealOverlayBecomes480By580) {
  auto app = testing::headless_app({"main", "recording_overlay"});
  ASSERT_TRUE(app);
  // Must come after the app, because locals are destroyed in reverse order and the threads have to
  // end while the app still exists.
  OverlayThreads overlay_threads;
  auto env = actions::environment();
  env.overlay_set_mode = [](shell::App& a, bool on, std::string_view mode, double height) {
    overlay::set_overlay_mode(a, on, mode, height);
  };
  actions::ScopedEnvironment scoped(env);
  show_agent_panel(*app);
  EXPECT_EQ(overlay::size_override(), (overlay::Size{480, 580}));
  // Switching the mode off has to undo both effects of opening: the size override is gone and the
  // active flag is false, so no reset by hand is needed here.
  overlay::set_overlay_mode(*app, false, "agent", kAgentPanelHeight);
  EXPECT_EQ(overlay::size_override(), std::nullopt);
  EXPECT_FALSE(overlay::AGENT_PANEL_ACTIVE.load());
  app->headless()->flush();
}

}  // namespace
}  // namespace orvalo::quick_ask
