/*
 * Binds the three agent actions to the running application; only add_recording needs its window.
 */
#include <memory>

#include "agent_actions/add_recording.h"
#include "agent_actions/dispatch.h"
#include "agent_actions/narrate.h"
#include "agent_bridge/round_trip.h"

namespace orvalo::agent_actions {

ActionHandlers app_action_handlers(shell::App& app) {
  auto bus = std::make_shared<agent_bridge::AppWindowBus>(app);
  ActionHandlers handlers;
  // Capturing the shared pointer keeps the bus alive after this function returns, since `deps.bus`
  // is only a raw pointer.
  handlers.add_recording = [bus](const nlohmann::json& params) {
    AddRecordingDeps deps;
    deps.bus = bus.get();
    return add_recording(params, deps);
  };
  handlers.narration_voices = [](const nlohmann::json&) { return narration_voices(); };
  handlers.narrate = [](const nlohmann::json& params) { return narrate_reply(narrate(params)); };
  return handlers;
}

}  // namespace orvalo::agent_actions
