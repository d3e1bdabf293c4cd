/*
 * Turns one on/off flag into up to five backend calls, one per transform slot that has keys. The
 * settings supply the bindings and the choice of backend, the caller's SwitchBackends supplies the
 * functions that do the work, and no state is kept here.
 */
#include "shortcut/transform_shortcuts.h"

#include <fmt/format.h>

#include "core/unicode.h"
#include "logging/log.h"
#include "settings/app_settings.h"
#include "shortcut/backend_environment.h"
#include "shortcut/handler.h"

namespace orvalo::shortcut {

void sync_transform_registration(bool enabled, const SwitchBackends& backends) {
  auto& store = *backend_environment().settings;
  // Both maps are copies that live until the call ends, so the pointer into them stays valid even
  // if the store changes meanwhile.
  const auto stored = store.get_settings().bindings;
  const auto defaults = settings::AppSettings{}.bindings;
  for (int n = 1; n <= 5; ++n) {
    const std::string id = fmt::format("transform_{}", n);
    const settings::ShortcutBinding* binding = nullptr;
    if (auto it = stored.find(id); it != stored.end()) binding = &it->second;
    else if (auto d = defaults.find(id); d != defaults.end()) binding = &d->second;
    // The fallback above covers a missing id, not a blank one: a stored slot with blank keys is
    // skipped even when a built-in binding exists.
    if (!binding || core::unicode_trim(binding->current_binding).empty()) continue;
    // The backend is read per slot: a switch of backend meanwhile moves the later slots with it.
    const bool own_hook = store.get_settings().keyboard_implementation == settings::KeyboardImplementation::NimboKeys;
    auto r = enabled ? (own_hook ? backends.register_nimbo_keys(*binding) : backends.register_plugin(*binding))
                     : (own_hook ? backends.unregister_nimbo_keys(*binding) : backends.unregister_plugin(*binding));
    if (r)
      logging::info(kShortcutTarget, "transform shortcut {} ({}) {}", id, binding->current_binding,
                    enabled ? "registered" : "released");
    else
      logging::warn(kShortcutTarget, "sync_transform_registration {} ({}): {}", id, binding->current_binding,
                    r.error());
  }
}

}  // namespace orvalo::shortcut
