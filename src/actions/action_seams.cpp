#include "actions/action_seams.h"

#include <thread>

#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "shortcut/dictation_language.h"
#include "shell/app.h"

namespace orvalo::actions::seams {

void overlay_show_state(shell::App& app, std::string_view state) {
  logging::debug(kSeamTarget, "overlay: show {}", state);
  app.emit("show-overlay", std::string(state));
}

void overlay_show_error(shell::App& app, std::string_view key) {
  logging::debug(kSeamTarget, "overlay: error {}", key);
  app.emit("overlay-error-message", nlohmann::json{{"key", std::string(key)}});
  app.emit("show-overlay", "error");
}

void overlay_hide(shell::App& app, std::string_view caller) {
  logging::debug(kSeamTarget, "overlay: hide (from {})", caller);
  app.emit("hide-overlay", nullptr);
}

void overlay_set_mode(shell::App& app, bool on, std::string_view mode, double height) {
  logging::debug(kSeamTarget, "overlay: mode {} {} ({})", mode, on, height);
  if (mode == "reading") READ_ALOUD_ACTIVE.store(on);
  if (mode == "agent") AGENT_PANEL_ACTIVE.store(on);
  if (mode == "reading") app.emit("overlay-reading-mode", on);
}

void set_dictation_language(shell::App& app, const std::string& code) { shortcut::set_dictation_language(app, code); }

void read_aloud_start(shell::App&, const std::string& binding_id, const std::string& shortcut) {
  std::thread([binding_id, shortcut] {
    logging::info(kSeamTarget, "Read Aloud shortcut {} ({}): nothing to read", binding_id, shortcut);
  }).detach();
}

}  // namespace orvalo::actions::seams
