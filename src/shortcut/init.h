// Registering the global shortcuts when the web interface asks for it: choosing the keyboard
// backend (the own key hook "nimbo_keys" or the shell's global-shortcut service "shell"; "evdev"
// is served by the shell's service here), repairing the choice when the saved settings and the
// backends disagree, and registering every built-in binding with the chosen one.
//
//   if (auto e = shortcut::init_shortcuts(app); !e) return e;     // the command's error
//   shortcut::mark_shortcuts_initialized(app);
//   shortcut::requires_nimbo_keys("fn");                          // true: only the own hook takes it
//
// init_shortcuts may write `keyboard_implementation` (the restore of the own hook for a dictation
// shortcut the shell's service cannot take, the fallback to the shell's service when the own hook
// cannot start); each write happens before registering with the new backend. Runs on the
// caller's thread; the backends do their own threading.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/poisonable_mutex.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::shortcut {

// Present in the application's state once shortcut initialisation has succeeded.
struct ShortcutsInitialized {};

// The hint the keyboard-backend switch leaves for a session where no backend receives keys
// (absent from the state, or empty, when it never wrote one).
struct WaylandHotkeyHint {
  core::PoisonableMutex<std::optional<std::string>> text;
};

// The backends init_shortcuts starts (the real ones by default).
struct ShortcutBackends {
  std::function<std::expected<void, std::string>(shell::App&)> init_nimbo_keys;
  std::function<void(shell::App&)> init_plugin;
};
ShortcutBackends real_shortcut_backends();

std::expected<void, std::string> init_shortcuts(shell::App& app, const ShortcutBackends& backends = real_shortcut_backends());
// Registers every built-in binding (but "cancel", blank ones and those whose feature is off:
// binding_feature_on, so the transform slots 1 to 5 while transforms are off and "quick_ask"
// unless both the experimental and the agent switch are on) with the shell's service; failures
// are logged per binding.
void init_plugin_shortcuts(shell::App& app);
// Whether `shortcut` works only with the own key hook: the shell's service refuses it (or it is
// a bare "esc", "escape", "caps" or "capslock") and the own hook takes it.
bool requires_nimbo_keys(std::string_view shortcut);
void mark_shortcuts_initialized(shell::App& app);

}  // namespace orvalo::shortcut
