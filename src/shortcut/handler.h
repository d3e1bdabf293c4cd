// Where every press and release of a registered binding arrives, from either keyboard backend.
// `dispatch_shortcut` decides per binding id whether the event goes to the dictation coordinator
// (`transcribe`, `quick_ask`), changes the dictation language (`language_1` to `language_3`),
// cancels what is running (`cancel`, only while something runs) or calls the binding's action.
// The cancel binding is registered only while something can be cancelled.
//
//   shortcut::dispatch_shortcut(app, "transcribe", "ctrl+space", true);
//   shortcut::register_cancel_shortcut(app);     // returns at once; the backend's task registers
//
// Runs on the thread of the backend that reported the event; the coordinator is reached through
// its channel. transforms::HELD_SELECTION_SHORTCUT is locked only to store or clear it.
#pragma once

#include <optional>
#include <string>

#include "core/poisonable_mutex.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::shortcut {

inline constexpr const char* kShortcutTarget = "orvalo_app_lib::shortcut";


// Never fails to its caller; a missing coordinator or an unknown id is logged.
void dispatch_shortcut(shell::App& app, const std::string& binding_id, const std::string& shortcut, bool is_pressed);

// Register or unregister the settings binding `cancel` with the keyboard backend the settings
// choose (`nimbo_keys`: the own key hook; otherwise the framework's service). Each spawns the
// backend's task and returns at once.
void register_cancel_shortcut(shell::App& app);
void unregister_cancel_shortcut(shell::App& app);

}  // namespace orvalo::shortcut
