// Agent-panel messages on the headless shell: object payloads numbered by "seq", sent to the
// recording overlay, or to every window while it does not exist.
#include "quick_ask/agent_panel.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "shell/headless_backend.h"

namespace orvalo::quick_ask {
namespace {

using nlohmann::json;

std::unique_ptr<shell::App> headless_app(std::vector<std::string> labels) {
  shell::Context context;
  context.identity = {"Orvalo", "1.2.3", "com.tesk.orvalo"};
  for (auto& label : labels) {
    shell::WindowConfig window;
    window.label = label;
    context.windows.push_back(window);
  }
  shell::AppOptions options;
  options.backend = shell::BackendKind::Headless;
  auto built = shell::AppBuilder().options(options).build(std::move(context));
  EXPECT_TRUE(built) << built.error();
  return built ? std::move(*built) : nullptr;
}

// (window label, payload) of every "agent-panel" event delivered.
std::vector<std::pair<std::string, std::string>> panel_events(shell::App& app) {
  app.headless()->flush();
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : app.headless()->events())
    if (e.event == "agent-panel") out.emplace_back(e.label, e.payload_json);
  return out;
}

TEST(AgentPanel, MessagesGoToTheOverlayNumberedInOrder) {
  auto app = headless_app({"main", "recording_overlay"});
  ASSERT_TRUE(app);
  AGENT_PANEL_SEQ = 0;
  show_agent_panel(*app, {{"type", "phase"}, {"phase", "speaking"}});
  show_agent_panel(*app, {{"type", "status"}, {"kind", "tool"}, {"text", "Reading a.rs"}});
  show_agent_panel(*app, json("not an object"));
  EXPECT_EQ(panel_events(*app),
            (std::vector<std::pair<std::string, std::string>>{
                {"recording_overlay", R"({"phase":"speaking","seq":1,"type":"phase"})"},
                {"recording_overlay", R"({"kind":"tool","seq":2,"text":"Reading a.rs","type":"status"})"},
                {"recording_overlay", R"("not an object")"}}));
}

TEST(AgentPanel, WithoutTheOverlayEveryWindowHearsIt) {
  auto app = headless_app({"main", "settings"});
  ASSERT_TRUE(app);
  AGENT_PANEL_SEQ = 41;
  show_agent_panel(*app, {{"type", "open"}});
  const auto events = panel_events(*app);
  ASSERT_EQ(events.size(), 2u);
  for (const auto& [label, payload] : events) EXPECT_EQ(payload, R"({"seq":42,"type":"open"})") << label;
}

}  // namespace
}  // namespace orvalo::quick_ask
