#include "settings/default_bindings.h"

#include "logging/log.h"

namespace orvalo::settings {

std::expected<void, std::string> SettingsAccess::update_settings(const std::function<void(AppSettings&)>& change) {
  std::lock_guard lock(update_mutex_);
  AppSettings settings = get_settings();
  change(settings);
  write_settings(std::move(settings));
  return {};
}

namespace {
// Adds what is missing (logging each binding when `log`); true when anything was added.
bool add_missing_defaults(AppSettings& settings, bool log) {
  bool changed = false;
  for (auto& [id, binding] : default_bindings()) {
    if (settings.bindings.contains(id)) continue;
    if (log) logging::debug("orvalo_app_lib::settings", "Adding missing binding: {}", id);
    bindings_insert(settings.bindings, id, binding);
    changed = true;
  }
  if (settings.voice_commands.empty()) {
    settings.voice_commands = default_voice_commands();
    changed = true;
  }
  return changed;
}
}  // namespace

AppSettings ensure_default_bindings(SettingsAccess& store) {
  // A look first: the common case (nothing missing) writes nothing and takes no update lock.
  AppSettings settings = store.get_settings();
  AppSettings probe = settings;
  if (!add_missing_defaults(probe, false)) return settings;
  auto updated = store.update_settings([&settings](AppSettings& current) {
    add_missing_defaults(current, true);
    settings = current;
  });
  if (!updated) logging::error("orvalo_app_lib::settings", "Failed to persist settings: {}", updated.error());
  return settings;
}

}  // namespace orvalo::settings
