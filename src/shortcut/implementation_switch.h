// Moving every global shortcut from one keyboard backend to another while the application runs:
// release the bindings from the old backend, store the new choice, bring the new backend up,
// check each built-in binding against its rules (the default combination back where the user's
// cannot work there; no shortcut, and named as such, where the default cannot work either), register
// them again and tell the windows. Dictation is never left without a shortcut: when neither its
// combination nor its default can be registered, the first of kDictationFallbacks that can be is
// taken.
//
//   auto r = shortcut::change_keyboard_implementation("nimbo_keys", shortcut::real_switch_backends(app),
//                                                     app.state(), &app);
//   // {success: true, reset_bindings: [...], unserved_bindings: [...]} or the revert error after a
//   // failed start of the hook
//
// The settings are read and written through backend_environment().settings; each change is one
// update of the store (its lock is never held across a backend call). Log lines use the shortcut
// module's target. Runs on the caller's thread; the backends wait for their own threads.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "settings/records.h"
#include "shortcut/types.h"

namespace orvalo::shell {
class App;
class Emitter;
class StateMap;
}  // namespace orvalo::shell

namespace orvalo::shortcut {

// The name of the shell's global-shortcut service in log lines and in the revert error.
inline constexpr std::string_view kShellServiceDisplayName = "Shell global shortcuts";

// Dictation shortcuts the shell's service can take (a key besides the modifiers), tried in order
// when the dictation binding and its default cannot be registered there.
inline constexpr std::string_view kDictationFallbacks[] = {"ctrl+alt+space", "ctrl+shift+space", "super+alt+d"};

// The two backends as the switch uses them; each operation answers success or an error text.
struct SwitchBackends {
  using Result = std::expected<void, std::string>;
  std::function<bool()> nimbo_keys_running;  // whether the own hook's state exists
  std::function<Result()> init_nimbo_keys;   // starts it and registers the stored bindings
  std::function<Result(const settings::ShortcutBinding&)> register_nimbo_keys;
  std::function<Result(const settings::ShortcutBinding&)> unregister_nimbo_keys;
  std::function<Result(std::string_view)> validate_nimbo_keys;
  std::function<void()> init_plugin;  // registers the stored bindings with the shell's service
  std::function<Result(const settings::ShortcutBinding&)> register_plugin;
  std::function<Result(const settings::ShortcutBinding&)> unregister_plugin;
  std::function<Result(std::string_view)> validate_plugin;
};
// The real backends of `app` (the own hook and the shell's service).
SwitchBackends real_switch_backends(shell::App& app);

// The switch to the backend stored as `implementation` ("shell", "nimbo_keys" or "evdev"; any other
// text warns and selects "shell"). `emitter` may be null (no events). Fails only when the own hook
// cannot start: "Failed to initialize NimboKeys: {}. Reverted to Shell global shortcuts."
std::expected<ImplementationChangeResult, std::string> change_keyboard_implementation(
    std::string_view implementation, const SwitchBackends& backends, shell::StateMap& state, shell::Emitter* emitter);

}  // namespace orvalo::shortcut
