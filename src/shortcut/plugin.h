// The keyboard backend on the shell's global-shortcut service (shell/global_shortcut.h), used
// while `keyboard_implementation` is "shell" (and for "evdev", which this platform serves the
// same way). A binding is registered under its shortcut text with a handler that reports every
// press and release of it to the dispatcher.
//
//   if (auto e = shortcut::validate_plugin_shortcut("ctrl+alt+d"); !e) ... e.error() ...
//   shortcut::register_plugin_shortcut(app, binding);    // waits for the main thread
//   shortcut::unregister_plugin_shortcut(app, binding);
//
// Registering a shortcut this process already holds is refused ("Shortcut '{}' is already in
// use"), not replaced. Safe from any thread; the work is done on the main thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "settings/records.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::shortcut {

// "Shortcut cannot be empty"; the fn-key and main-key errors; "Failed to parse shortcut '{}': {}".
std::expected<void, std::string> validate_plugin_shortcut(std::string_view shortcut);
std::expected<void, std::string> register_plugin_shortcut(shell::App& app, const settings::ShortcutBinding& binding);
std::expected<void, std::string> unregister_plugin_shortcut(shell::App& app, const settings::ShortcutBinding& binding);

// The cancel binding: each runs as its own task and reports its own failure
// ("Failed to register cancel shortcut: {}"); the caller does not wait.
void register_cancel_plugin_shortcut(shell::App& app);
void unregister_cancel_plugin_shortcut(shell::App& app);

}  // namespace orvalo::shortcut
