#include "shortcut/agent_settings_commands.h"

#include <functional>
#include <string>

#include "core/expected.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "settings/app_settings.h"
#include "settings/migrations.h"
#include "settings/settings_store.h"
#include "shortcut/backend_environment.h"
#include "shortcut/handler.h"

namespace orvalo::shortcut {
namespace {

using settings::AppSettings;

// One update of the store; a failed save is logged and answered (nothing was kept).
SettingsAnswer update(const std::function<void(AppSettings&)>& change) {
  auto saved = backend_environment().settings->update_settings(change);
  if (saved) return {};
  std::string text = settings::persist_failure_text(saved.error());
  logging::error(settings::kSettingsTarget, "{}", text);
  return std::unexpected(std::move(text));
}

template <typename T>
SettingsAnswer store(T AppSettings::*key, T value) {
  return update([&](AppSettings& s) { s.*key = std::move(value); });
}

// Sets `key`, then re-syncs the Quick Ask shortcut when its value changed: registered only while
// quick_ask_shortcut_enabled holds for the record as changed (both switches on).
SettingsAnswer change_master_switch(bool AppSettings::*key, bool enabled, const SwitchBackends& backends) {
  bool previous = enabled;
  bool quick_ask_on = false;
  ORVALO_TRY_VOID(update([&](AppSettings& s) {
    previous = s.*key;
    s.*key = enabled;
    quick_ask_on = quick_ask_shortcut_enabled(s);
  }));
  if (previous != enabled) sync_quick_ask_registration(quick_ask_on, backends);
  return {};
}

}  // namespace

SettingsAnswer change_quick_ask_target(settings::QuickAskTarget target) {
  return store(&AppSettings::quick_ask_target, target);
}

SettingsAnswer change_quick_ask_command(std::string_view command) {
  return store(&AppSettings::quick_ask_command, std::string(core::unicode_trim(command)));
}

SettingsAnswer change_quick_ask_open_agent_window(bool enabled) {
  return store(&AppSettings::quick_ask_open_agent_window, enabled);
}

SettingsAnswer change_agent_remember_approvals(bool enabled) {
  return store(&AppSettings::agent_remember_approvals, enabled);
}

SettingsAnswer change_quick_ask_calendar_direct(bool enabled) {
  return store(&AppSettings::quick_ask_calendar_direct, enabled);
}

SettingsAnswer change_agent_enabled(bool enabled, const SwitchBackends& backends) {
  return change_master_switch(&AppSettings::agent_enabled, enabled, backends);
}

SettingsAnswer change_experimental_enabled(bool enabled, const SwitchBackends& backends) {
  return change_master_switch(&AppSettings::experimental_enabled, enabled, backends);
}

void sync_quick_ask_registration(bool enabled, const SwitchBackends& backends) {
  const AppSettings s = backend_environment().settings->get_settings();
  settings::ShortcutBinding binding;
  if (auto it = s.bindings.find("quick_ask"); it != s.bindings.end()) {
    binding = it->second;
  } else {
    const auto defaults = AppSettings{}.bindings;
    auto d = defaults.find("quick_ask");
    if (d == defaults.end()) return;
    binding = d->second;
  }
  const bool own_hook = s.keyboard_implementation == settings::KeyboardImplementation::NimboKeys;
  auto r = enabled ? (own_hook ? backends.register_nimbo_keys(binding) : backends.register_plugin(binding))
                   : (own_hook ? backends.unregister_nimbo_keys(binding) : backends.unregister_plugin(binding));
  if (!r) logging::warn(kShortcutTarget, "sync_quick_ask_registration: {}", r.error());
}

}  // namespace orvalo::shortcut
