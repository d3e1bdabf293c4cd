#include "shortcut/implementation_switch.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <vector>

#include "core/unicode.h"
#include "logging/log.h"
#include "settings/app_settings.h"
#include "settings/change_event.h"
#include "settings/enums.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/emitter.h"
#include "shell/state.h"
#include "shortcut/backend_environment.h"
#include "shortcut/handler.h"
#include "shortcut/init.h"
#include "shortcut/nimbo_keys.h"
#include "shortcut/plugin.h"
#include "shortcut/wayland_session.h"

namespace orvalo::shortcut {
namespace {

using settings::AppSettings;
using settings::KeyboardImplementation;
using settings::ShortcutBinding;

std::string_view display_name(KeyboardImplementation k) {
  switch (k) {
    case KeyboardImplementation::NimboKeys: return "NimboKeys";
    case KeyboardImplementation::Evdev: return "Evdev";
    case KeyboardImplementation::Shell: break;
  }
  return kShellServiceDisplayName;
}

KeyboardImplementation parse_implementation(std::string_view text) {
  if (text == settings::kShellShortcutServiceName) return KeyboardImplementation::Shell;
  if (text == "nimbo_keys") return KeyboardImplementation::NimboKeys;
  if (text == "evdev") return KeyboardImplementation::Evdev;
  logging::warn(kShortcutTarget, "Invalid keyboard implementation '{}', defaulting to {}", text,
                settings::kShellShortcutServiceName);
  return KeyboardImplementation::Shell;
}

// A failed save is logged and answered as its text.
std::expected<void, std::string> store_implementation(KeyboardImplementation k) {
  auto saved = backend_environment().settings->update_settings(
      [k](AppSettings& s) { s.keyboard_implementation = k; });
  if (saved) return {};
  std::string text = settings::persist_failure_text(saved.error());
  logging::error(kShortcutTarget, "{}", text);
  return std::unexpected(std::move(text));
}

nlohmann::json changed_payload(std::string_view implementation, const std::vector<std::string>& reset,
                               const std::vector<std::string>& unserved = {}) {
  auto payload = settings::settings_changed_payload("keyboard_implementation", std::string(implementation));
  payload["reset_bindings"] = reset;
  if (!unserved.empty()) payload["unserved_bindings"] = unserved;
  return payload;
}

void emit(shell::Emitter* emitter, std::string_view event, const nlohmann::json& payload) {
  if (emitter) emitter->emit(event, payload);
}

// This platform has no evdev listener, so the switch to it changes nothing about a Wayland
// session: its hint stays, and is cleared everywhere else.
void renew_wayland_hint(shell::StateMap& state) {
  note_session_kind(state, nullptr, is_wayland_session(process_environment));
}

// Whether the default binding `id` takes part in the re-registration.
bool registers(const std::string& id, const AppSettings& s) { return id != "cancel" && binding_feature_on(id, s); }

// Before the shell's service registers the stored bindings itself: each binding it cannot take
// goes back to its default, or, when it cannot take that either, to no shortcut (dictation to the
// first fallback it can take). Writes the changes; answers the ids changed and those left without.
std::pair<std::vector<std::string>, std::vector<std::string>> fit_to_shell_service(const SwitchBackends& backends) {
  auto& store = *backend_environment().settings;
  const auto defaults = AppSettings{}.bindings;
  const AppSettings working = store.get_settings();
  std::vector<std::string> reset, unserved;
  std::vector<std::pair<std::string, ShortcutBinding>> replaced;
  for (const auto& [id, default_binding] : defaults) {
    if (!registers(id, working)) continue;
    auto it = working.bindings.find(id);
    ShortcutBinding binding = it != working.bindings.end() ? it->second : default_binding;
    if (core::unicode_trim(binding.current_binding).empty() || backends.validate_plugin(binding.current_binding)) continue;
    std::vector<std::string_view> candidates{default_binding.current_binding};
    if (id == "transcribe")
      candidates.insert(candidates.end(), std::begin(kDictationFallbacks), std::end(kDictationFallbacks));
    binding.current_binding.clear();
    for (std::string_view c : candidates) {
      if (backends.validate_plugin(c)) {
        binding.current_binding = std::string(c);
        break;
      }
    }
    (binding.current_binding.empty() ? unserved : reset).push_back(id);
    replaced.emplace_back(id, binding);
  }
  if (!replaced.empty()) {
    auto saved = store.update_settings([&](AppSettings& s) {
      for (const auto& [id, b] : replaced) s.bindings[id] = b;
    });
    if (!saved) logging::error(kShortcutTarget, "Failed to persist settings: {}", saved.error());
  }
  return {std::move(reset), std::move(unserved)};
}

}  // namespace

SwitchBackends real_switch_backends(shell::App& app) {
  shell::App* a = &app;
  return {
      .nimbo_keys_running = [a] { return a->state().contains<NimboKeysState>(); },
      .init_nimbo_keys = [a] { return init_nimbo_keys_shortcuts(*a); },
      .register_nimbo_keys = [a](const ShortcutBinding& b) { return register_nimbo_keys_binding(*a, b); },
      .unregister_nimbo_keys = [a](const ShortcutBinding& b) { return unregister_nimbo_keys_binding(*a, b); },
      .validate_nimbo_keys = [](std::string_view s) { return validate_nimbo_keys_shortcut(s); },
      .init_plugin = [a] { init_plugin_shortcuts(*a); },
      .register_plugin = [a](const ShortcutBinding& b) { return register_plugin_shortcut(*a, b); },
      .unregister_plugin = [a](const ShortcutBinding& b) { return unregister_plugin_shortcut(*a, b); },
      .validate_plugin = [](std::string_view s) { return validate_plugin_shortcut(s); },
  };
}

std::expected<ImplementationChangeResult, std::string> change_keyboard_implementation(
    std::string_view implementation, const SwitchBackends& backends, shell::StateMap& state, shell::Emitter* emitter) {
  auto& store = *backend_environment().settings;

  // 1-3. The current backend and the wanted one; the same one changes nothing.
  const KeyboardImplementation old_backend = store.get_settings().keyboard_implementation;
  const KeyboardImplementation new_backend = parse_implementation(implementation);
  if (new_backend == old_backend) return ImplementationChangeResult{.success = true, .reset_bindings = {}};
  logging::info(kShortcutTarget, "Switching keyboard implementation from {} to {}", display_name(old_backend),
                display_name(new_backend));

  // 5. Every stored binding but cancel leaves the old backend (whether it was registered or not).
  const auto stored = store.get_settings().bindings;
  for (const auto& [id, binding] : stored) {
    if (id == "cancel") continue;
    auto released = old_backend == KeyboardImplementation::NimboKeys ? backends.unregister_nimbo_keys(binding)
                                                                     : backends.unregister_plugin(binding);
    if (!released)
      logging::warn(kShortcutTarget, "Failed to unregister shortcut '{}' during switch: {}", id, released.error());
  }

  // 6. A switch the store did not keep is undone: the bindings go back to the old backend.
  if (auto saved = store_implementation(new_backend); !saved) {
    for (const auto& [id, binding] : stored) {
      if (id == "cancel" || core::unicode_trim(binding.current_binding).empty()) continue;
      auto again = old_backend == KeyboardImplementation::NimboKeys ? backends.register_nimbo_keys(binding)
                                                                    : backends.register_plugin(binding);
      if (!again)
        logging::warn(kShortcutTarget, "Failed to register shortcut '{}' again: {}", id, again.error());
    }
    return std::unexpected(std::move(saved.error()));
  }

  // 7. The new backend comes up.
  if (new_backend == KeyboardImplementation::Evdev) {
    // This platform has no evdev listener: the shell's service serves the shortcuts. What it
    // cannot take is changed first, as for a switch to it, so that dictation keeps a shortcut.
    auto fitted = fit_to_shell_service(backends);
    backends.init_plugin();
    renew_wayland_hint(state);
    emit(emitter, "wayland-hotkey-hint", nullptr);
    return ImplementationChangeResult{
        .success = true, .reset_bindings = std::move(fitted.first), .unserved_bindings = std::move(fitted.second)};
  }
  if (new_backend == KeyboardImplementation::NimboKeys && !backends.nimbo_keys_running()) {
    if (auto started = backends.init_nimbo_keys(); !started) {
      logging::error(kShortcutTarget, "Failed to initialize NimboKeys: {}", started.error());
      (void)store_implementation(KeyboardImplementation::Shell);  // logged there
      backends.init_plugin();
      return std::unexpected(fmt::format("Failed to initialize NimboKeys: {}. Reverted to {}.", started.error(),
                                         kShellServiceDisplayName));
    }
    emit(emitter, settings::kSettingsChangedEvent, changed_payload(implementation, {}));
    return ImplementationChangeResult{.success = true, .reset_bindings = {}};
  }

  // 8-10. Validate and register every built-in binding with the new backend. A binding the backend
  // refuses goes back to its default; one whose default it refuses too is left without a shortcut
  // and named, except dictation, which takes a combination the backend can serve.
  const bool own_hook = new_backend == KeyboardImplementation::NimboKeys;
  auto validate = [&](std::string_view keys) {
    return own_hook ? backends.validate_nimbo_keys(keys) : backends.validate_plugin(keys);
  };
  auto register_binding = [&](const ShortcutBinding& b) {
    return own_hook ? backends.register_nimbo_keys(b) : backends.register_plugin(b);
  };
  const auto defaults = AppSettings{}.bindings;
  const AppSettings working = store.get_settings();
  std::vector<std::string> reset;
  std::vector<std::string> unserved;
  std::vector<std::pair<std::string, ShortcutBinding>> replaced;
  for (const auto& [id, default_binding] : defaults) {
    if (!registers(id, working)) continue;
    auto it = working.bindings.find(id);
    ShortcutBinding binding = it != working.bindings.end() ? it->second : default_binding;
    if (core::unicode_trim(binding.current_binding).empty()) continue;
    const std::string chosen = binding.current_binding;
    if (auto valid = validate(binding.current_binding); !valid) {
      logging::info(kShortcutTarget, "Shortcut '{}' ({}) is invalid for {}: {}. Resetting to default.", id,
                    binding.current_binding, display_name(new_backend), valid.error());
      binding.current_binding = default_binding.current_binding;
      if (auto default_valid = validate(binding.current_binding); !default_valid) {
        logging::info(kShortcutTarget, "The default of '{}' ({}) is invalid for {} too: {}", id,
                      binding.current_binding, display_name(new_backend), default_valid.error());
        binding.current_binding.clear();
      }
    }
    auto registered = binding.current_binding.empty() ? std::expected<void, std::string>(std::unexpected(
                                                            std::string("no combination this backend can serve")))
                                                      : register_binding(binding);
    if (!registered) {
      logging::error(kShortcutTarget, "Failed to register shortcut '{}' for {}: {}", id, display_name(new_backend),
                     registered.error());
      if (id == "transcribe") {
        std::vector<std::string_view> candidates{default_binding.current_binding};
        candidates.insert(candidates.end(), std::begin(kDictationFallbacks), std::end(kDictationFallbacks));
        for (std::string_view fallback : candidates) {
          if (fallback == binding.current_binding || !validate(fallback)) continue;
          ShortcutBinding candidate = binding;
          candidate.current_binding = std::string(fallback);
          if (register_binding(candidate)) {
            logging::info(kShortcutTarget, "Dictation takes '{}' with {}", fallback, display_name(new_backend));
            binding = std::move(candidate);
            break;
          }
        }
      }
    }
    if (binding.current_binding == chosen) continue;
    if (binding.current_binding.empty()) {
      unserved.push_back(id);
    } else {
      reset.push_back(id);
    }
    replaced.emplace_back(id, binding);
  }

  // 11. Only the reset bindings are written, into the record as it is now.
  if (!replaced.empty()) {
    auto saved = store.update_settings([&](AppSettings& s) {
      for (const auto& [id, b] : replaced) s.bindings[id] = b;
    });
    if (!saved) logging::error(kShortcutTarget, "Failed to persist settings: {}", saved.error());
  }

  // 12.
  emit(emitter, settings::kSettingsChangedEvent, changed_payload(implementation, reset, unserved));
  logging::info(kShortcutTarget, "Keyboard implementation switched to {}", display_name(new_backend));
  return ImplementationChangeResult{.success = true, .reset_bindings = reset, .unserved_bindings = unserved};
}

}  // namespace orvalo::shortcut
