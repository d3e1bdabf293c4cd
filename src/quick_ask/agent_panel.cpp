#include "quick_ask/agent_panel.h"

#include <nlohmann/json.hpp>

#include "overlay/panels.h"
#include "shell/app.h"

namespace orvalo::quick_ask {

void show_agent_panel(shell::App& app, nlohmann::json payload) {
  if (payload.is_object()) payload["seq"] = AGENT_PANEL_SEQ.fetch_add(1) + 1;
  if (app.get_window(overlay::kRecordingOverlay)) app.emit_to(overlay::kRecordingOverlay, "agent-panel", payload);
  else app.emit("agent-panel", payload);
}

}  // namespace orvalo::quick_ask
