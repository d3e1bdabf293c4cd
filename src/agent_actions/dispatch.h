// The agent bridge's actions by name: the one table from an action name to its handler, and the
// narration_voices answer. The bridge calls dispatch_action once a request is authenticated and
// assistant actions are allowed.
//
//   agent_bridge::BridgeOptions options;
//   options.dispatch = [handlers = app_action_handlers(app)](const std::string& a, const nlohmann::json& p) {
//     return dispatch_action(handlers, a, p);
//   };
//
// A handler may block for as long as its work takes (downloads, the main window's answer); the
// bridge runs it on the blocking pool. Safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent_bridge/wire.h"

namespace orvalo::settings {
struct AppSettings;
}
namespace orvalo::shell {
class App;
}

namespace orvalo::agent_actions {

using agent_bridge::Reply;
using ActionHandler = std::function<Reply(const nlohmann::json& params)>;

// One handler per action; an empty handler answers as an action Orvalo does not have.
struct ActionHandlers {
  ActionHandler add_recording;
  ActionHandler narrate;
  ActionHandler narration_voices;
};

// "add_recording", "narrate" and "narration_voices" (exact, case-sensitive) go to their handler;
// any other name, or an action without a handler, answers "unknown_action".
Reply dispatch_action(const ActionHandlers& handlers, const std::string& action, const nlohmann::json& params);

struct VoicesDeps {
  std::function<settings::AppSettings()> settings;            // default: settings::get_settings
  std::function<bool()> onboarding_active;                     // default: the overlay's flag
  std::function<std::optional<nlohmann::json>()> fetch_voices;  // default: narration::fetch_narration_voices
};

// The voices narration can use: {mode "on-device", note} when Read Aloud runs on the device, else
// the cloud catalogue as {default_voice, languages, mode "cloud", note, voices}, or
// "narration_unavailable" when it cannot be fetched.
Reply narration_voices(const VoicesDeps& deps = {});

// The running application's handlers.
ActionHandlers app_action_handlers(shell::App& app);

}  // namespace orvalo::agent_actions
