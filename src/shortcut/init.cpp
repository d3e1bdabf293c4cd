#include "shortcut/init.h"

#include "logging/log.h"
#include "settings/app_settings.h"
#include "shell/app.h"
#include "shortcut/backend_environment.h"
#include "shortcut/handler.h"
#include "shortcut/nimbo_keys.h"
#include "shortcut/plugin.h"
#include "shortcut/wayland_session.h"

namespace orvalo::shortcut {
namespace {

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(first, last - first + 1);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool uses_fn_key(std::string_view shortcut) {
  for (;;) {
    const auto plus = shortcut.find('+');
    const auto piece = ascii_lower(trim(shortcut.substr(0, plus)));
    if (piece == "fn" || piece == "function") return true;
    if (plus == std::string_view::npos) return false;
    shortcut.remove_prefix(plus + 1);
  }
}

}  // namespace

ShortcutBackends real_shortcut_backends() {
  return {.init_nimbo_keys = [](shell::App& app) { return init_nimbo_keys_shortcuts(app); },
          .init_plugin = [](shell::App& app) { init_plugin_shortcuts(app); }};
}

bool requires_nimbo_keys(std::string_view shortcut) {
  const auto lowered = ascii_lower(trim(shortcut));
  const bool bare_key = lowered == "esc" || lowered == "escape" || lowered == "caps" || lowered == "capslock";
  if (validate_plugin_shortcut(shortcut) && !bare_key) return false;
  return validate_nimbo_keys_shortcut(shortcut).has_value();
}

std::expected<void, std::string> init_shortcuts(shell::App& app, const ShortcutBackends& backends) {
  auto& env = backend_environment();
  auto s = settings::ensure_default_bindings(*env.settings);
  note_session_kind(app.state(), app.shared_emitter().get(), is_wayland_session(process_environment));

  // 2. The own hook back for a dictation shortcut the shell's service cannot take.
  if (s.keyboard_implementation == settings::KeyboardImplementation::Shell && !s.bindings.empty() &&
      env.accessibility()) {
    auto it = s.bindings.find("transcribe");
    if (it != s.bindings.end() && !trim(it->second.current_binding).empty() &&
        requires_nimbo_keys(it->second.current_binding)) {
      logging::info(kShortcutTarget,
                    "Restoring nimbo-keys: the saved dictation shortcut '{}' cannot be served by the shell's "
                    "global shortcuts",
                    it->second.current_binding);
      s.keyboard_implementation = settings::KeyboardImplementation::NimboKeys;
      auto saved = env.settings->update_settings(
          [](settings::AppSettings& c) { c.keyboard_implementation = settings::KeyboardImplementation::NimboKeys; });
      if (!saved) logging::error(kShortcutTarget, "Failed to persist settings: {}", saved.error());
    }
  }

  // 3.
  bool fn_in_use = false;
  for (const auto& [id, binding] : s.bindings) fn_in_use = fn_in_use || uses_fn_key(binding.current_binding);

  // 4.
  logging::info(kShortcutTarget, "transform shortcuts at init: {}",
                s.transforms_enabled ? "registering (Transforms is on)" : "skipped (Transforms is off)");

  // 5.
  if (s.keyboard_implementation != settings::KeyboardImplementation::NimboKeys) {
    backends.init_plugin(app);
    return {};
  }
  if (!env.accessibility())
    return std::unexpected(std::string("Accessibility permission is required before shortcuts can initialize"));
  auto started = backends.init_nimbo_keys(app);
  if (started) return {};
  logging::error(kShortcutTarget, "Failed to initialize nimbo-keys shortcuts: {}", started.error());
  if (fn_in_use)
    return std::unexpected(fmt::format(
        "Failed to initialize NimboKeys: {}. Refusing to fall back because an active shortcut uses the fn key.",
        started.error()));
  logging::warn(kShortcutTarget, "Falling back to the shell's global shortcuts and saving that choice");
  auto saved = env.settings->update_settings(
      [](settings::AppSettings& c) { c.keyboard_implementation = settings::KeyboardImplementation::Shell; });
  if (!saved) logging::error(kShortcutTarget, "Failed to persist settings: {}", saved.error());
  backends.init_plugin(app);
  return {};
}

void init_plugin_shortcuts(shell::App& app) {
  const auto defaults = settings::AppSettings{}.bindings;
  const auto current = settings::ensure_default_bindings(*backend_environment().settings);
  for (const auto& [id, default_binding] : defaults) {
    if (id == "cancel") continue;
    if (!binding_feature_on(id, current)) continue;
    auto it = current.bindings.find(id);
    const settings::ShortcutBinding& binding = it != current.bindings.end() ? it->second : default_binding;
    if (trim(binding.current_binding).empty()) continue;
    if (auto r = register_plugin_shortcut(app, binding); !r)
      logging::error(kShortcutTarget, "Failed to register shortcut {} during init: {}", id, r.error());
  }
}

void mark_shortcuts_initialized(shell::App& app) {
  if (!app.state().contains<ShortcutsInitialized>()) app.manage(std::make_shared<ShortcutsInitialized>());
}

}  // namespace orvalo::shortcut
