/*
 * Numbers and sends the agent panel's messages. Both the open and the openable message go through
 * emit_agent_panel, so they draw on one shared counter.
 */
#include "quick_ask/agent_panel.h"

#include <nlohmann/json.hpp>

#include "actions/action_environment.h"
#include "agent_cli/session.h"
#include "overlay/overlay.h"
#include "overlay/panels.h"
#include "shell/app.h"

namespace orvalo::quick_ask {

void emit_agent_panel(shell::App& app, nlohmann::json payload) {
  // fetch_add returns the previous value, so adding one gives this message its own number even
  // when threads send at once.
  const auto seq = AGENT_PANEL_SEQ.fetch_add(1) + 1;
  if (payload.is_object()) payload["seq"] = seq;
  if (app.get_window(overlay::kRecordingOverlay)) app.emit_to(overlay::kRecordingOverlay, "agent-panel", payload);
  else app.emit("agent-panel", payload);
}

void show_agent_panel(shell::App& app) {
  overlay::AGENT_PANEL_ACTIVE.store(true);
  // The mode hook is optional; without it the flag is still set and the open message still sent.
  if (auto& set_mode = actions::environment().overlay_set_mode) set_mode(app, true, "agent", kAgentPanelHeight);
  emit_agent_panel(app, {{"type", "open"}});
}

void emit_agent_openable(shell::App& app) {
  using live_agent::AgentCli;
  // Stays null when there is no session or its agent is of another kind, and the message is sent
  // all the same.
  nlohmann::json agent = nullptr;
  if (const auto session = agent_cli::current_agent_session()) {
    const auto kind = session->agent;
    if (kind == AgentCli::ClaudeCode || kind == AgentCli::Codex || kind == AgentCli::Muse)
      agent = live_agent::agent_info(kind).display_name;
  }
  emit_agent_panel(app, {{"type", "openable"}, {"agent", std::move(agent)}});
}

bool quick_ask_assistant_available(shell::App&) {
  const auto& read = actions::environment().settings;
  // With no settings reader installed, the answer rests on the defaults of AppSettings.
  const auto settings = read ? read() : settings::AppSettings{};
  return settings.transcription_mode == settings::TranscriptionMode::Cloud;
}

}  // namespace orvalo::quick_ask
