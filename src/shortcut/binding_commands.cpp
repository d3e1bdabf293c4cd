#include "shortcut/binding_commands.h"

#include <fmt/format.h>

#include <functional>
#include <utility>

#include "core/unicode.h"
#include "logging/log.h"
#include "settings/app_settings.h"
#include "settings/migrations.h"
#include "settings/settings_store.h"
#include "shortcut/backend_environment.h"
#include "shortcut/handler.h"
#include "shortcut/init.h"

namespace orvalo::shortcut {
namespace {

using settings::AppSettings;
using settings::KeyboardImplementation;
using settings::ShortcutBinding;
using Result = std::expected<void, std::string>;

bool is_blank(std::string_view combination) { return core::unicode_trim(combination).empty(); }

bool own_hook(KeyboardImplementation k) { return k == KeyboardImplementation::NimboKeys; }

Result validate(const SwitchBackends& backends, KeyboardImplementation k, std::string_view combination) {
  return own_hook(k) ? backends.validate_nimbo_keys(combination) : backends.validate_plugin(combination);
}

// The backend is read from the store just before each registration step: a switch made by another
// call meanwhile sends the step where the bindings are now.
bool own_hook_now() { return own_hook(backend_environment().settings->get_settings().keyboard_implementation); }

Result register_on(bool nimbo, const SwitchBackends& backends, const ShortcutBinding& b) {
  return nimbo ? backends.register_nimbo_keys(b) : backends.register_plugin(b);
}
Result unregister_on(bool nimbo, const SwitchBackends& backends, const ShortcutBinding& b) {
  return nimbo ? backends.unregister_nimbo_keys(b) : backends.unregister_plugin(b);
}

// Writes `binding` under `id` into the record as it is now; nothing else of it changes. A failed
// save is logged and answered as its text.
std::expected<void, std::string> store_binding(const std::string& id, const ShortcutBinding& binding) {
  auto saved = backend_environment().settings->update_settings([&](AppSettings& s) { s.bindings[id] = binding; });
  if (saved) return {};
  std::string text = settings::persist_failure_text(saved.error());
  logging::error(settings::kSettingsTarget, "{}", text);
  return std::unexpected(std::move(text));
}

BindingResponse refused(std::string message) {
  return BindingResponse{.success = false, .binding = std::nullopt, .error = std::move(message)};
}

// Stores the change: the binding on success; a failed save is a refusal, after `undo` has put the
// registration back the way the store still names it.
BindingResponse stored(const std::string& id, const ShortcutBinding& binding, const std::function<void()>& undo = {}) {
  if (auto saved = store_binding(id, binding); !saved) {
    if (undo) undo();
    return refused(std::move(saved.error()));
  }
  return BindingResponse{.success = true, .binding = binding, .error = std::nullopt};
}

// The binding `id` names in `s`, else in the built-in table.
std::optional<ShortcutBinding> find_binding(const AppSettings& s, const std::string& id) {
  if (auto it = s.bindings.find(id); it != s.bindings.end()) return it->second;
  const auto defaults = AppSettings{}.bindings;
  auto d = defaults.find(id);
  if (d == defaults.end()) return std::nullopt;
  logging::warn(kShortcutTarget, "Binding '{}' not found in settings, creating from defaults", id);
  return d->second;
}

}  // namespace

BindingAnswer change_binding(std::string_view id_text, std::string_view combination, const SwitchBackends& backends,
                             shell::StateMap& state, shell::Emitter* emitter) {
  auto& store = *backend_environment().settings;
  const std::string id(id_text);
  const bool blank = is_blank(combination);

  // 1. The binding to change.
  AppSettings s = store.get_settings();
  auto found = find_binding(s, id);
  if (!found) {
    auto message = fmt::format("Binding with id '{}' not found in defaults", id);
    logging::warn(kShortcutTarget, "change_binding error: {}", message);
    return refused(std::move(message));
  }
  ShortcutBinding binding = std::move(*found);

  // 2. A combination only the own key hook can take moves every shortcut there first.
  if (!blank && s.keyboard_implementation == KeyboardImplementation::Shell && requires_nimbo_keys(combination)) {
    auto switched = change_keyboard_implementation("nimbo_keys", backends, state, emitter);
    if (!switched) return std::unexpected(std::move(switched.error()));
    s = store.get_settings();
    // The switch may have put the binding back to its default: release what is registered now.
    if (auto it = s.bindings.find(id); it != s.bindings.end()) binding = it->second;
  }

  // 3. The cancel binding is registered only while a recording runs: stored as received.
  if (id == "cancel" && s.bindings.contains("cancel")) {
    binding.current_binding = std::string(combination);
    return stored(id, binding);
  }

  // 4. A binding whose feature is off (the transform slots while transforms are off, Quick Ask
  // while the agent features are off): checked and stored, not registered.
  if (!binding_feature_on(id, s)) {
    if (!blank) {
      if (auto valid = validate(backends, s.keyboard_implementation, combination); !valid)
        return std::unexpected(std::move(valid.error()));
    }
    binding.current_binding = blank ? std::string() : std::string(combination);
    return stored(id, binding);
  }

  // 5. The general path: nothing has been released or stored when the check refuses.
  if (!blank) {
    if (auto valid = validate(backends, s.keyboard_implementation, combination); !valid) {
      logging::warn(kShortcutTarget, "change_binding validation error: {}", valid.error());
      return std::unexpected(std::move(valid.error()));
    }
  }

  // 6. The old combination is released.
  const ShortcutBinding previous = binding;
  const auto released = unregister_on(own_hook_now(), backends, previous);
  if (!released)
    logging::error(kShortcutTarget, "change_binding error: {}",
                   fmt::format("Failed to unregister shortcut: {}", released.error()));

  // 7-8. A blank combination leaves the action without a shortcut.
  binding.current_binding = blank ? std::string() : std::string(combination);
  // Puts the previous combination back (a change the store did not keep must not stay live).
  auto register_previous = [&](bool nimbo) {
    if (!released || is_blank(previous.current_binding)) return;
    if (auto restored = register_on(nimbo, backends, previous); !restored)
      logging::error(kShortcutTarget, "change_binding: could not register '{}' again for '{}': {}",
                     previous.current_binding, id, restored.error());
  };
  if (blank) {
    auto answer = stored(id, binding, [&] { register_previous(own_hook_now()); });
    logging::info(kShortcutTarget, "Binding cleared; no shortcut registered for this action");
    return answer;
  }

  // 9. The new one is registered; when the backend refuses it, the old one goes back where it was,
  // so the action keeps the shortcut the store still names.
  const bool nimbo = own_hook_now();
  if (auto registered = register_on(nimbo, backends, binding); !registered) {
    auto message = fmt::format("Failed to register shortcut: {}", registered.error());
    logging::error(kShortcutTarget, "change_binding error: {}", message);
    register_previous(nimbo);
    return refused(std::move(message));
  }

  // 10.
  return stored(id, binding, [&] {
    if (auto dropped = unregister_on(nimbo, backends, binding); !dropped)
      logging::error(kShortcutTarget, "change_binding error: {}",
                     fmt::format("Failed to unregister shortcut: {}", dropped.error()));
    register_previous(nimbo);
  });
}

BindingAnswer reset_binding(std::string_view id, const SwitchBackends& backends, shell::StateMap& state,
                            shell::Emitter* emitter) {
  const AppSettings s = backend_environment().settings->get_settings();
  auto it = s.bindings.find(std::string(id));
  if (it == s.bindings.end()) return std::unexpected(fmt::format("Binding '{}' not found", id));
  return change_binding(id, it->second.default_binding, backends, state, emitter);
}

}  // namespace orvalo::shortcut
