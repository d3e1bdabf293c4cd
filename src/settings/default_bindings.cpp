#include "settings/default_bindings.h"

#include "logging/log.h"

namespace orvalo::settings {

AppSettings ensure_default_bindings(SettingsAccess& store) {
  AppSettings settings = store.get_settings();
  bool changed = false;
  for (auto& [id, binding] : default_bindings()) {
    if (settings.bindings.contains(id)) continue;
    logging::debug("orvalo_app_lib::settings", "Adding missing binding: {}", id);
    bindings_insert(settings.bindings, id, binding);
    changed = true;
  }
  if (settings.voice_commands.empty()) {
    settings.voice_commands = default_voice_commands();
    changed = true;
  }
  if (changed) store.write_settings(settings);
  return settings;
}

}  // namespace orvalo::settings
