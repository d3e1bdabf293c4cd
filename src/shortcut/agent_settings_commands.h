// The bodies of the Quick Ask and agent settings commands: where a Quick Ask request goes and the
// command behind the custom target, three behaviour switches, and the two master switches
// (experimental features, agent features) that together decide whether the Quick Ask shortcut is
// registered. The dispatcher decodes the arguments (the target strictly, as the enum itself);
// each body changes its key in one update of the store (backend_environment().settings); a
// failed save is logged and answered as "Failed to persist settings: {}" (nothing kept, the
// shortcut left alone).
//
//   shortcut::change_agent_enabled(true, backends);   // stores; registers Quick Ask when the
//                                                     // experimental switch is on, else removes it
//
// A master switch touches the shortcut only when its value changed, after the save and before
// the answer; a refusal of the backend is logged "sync_quick_ask_registration: {}" and changes
// nothing else. Runs on the caller's thread; no lock is held across a backend call.
#pragma once

#include <string_view>

#include "settings/enums.h"
#include "shortcut/implementation_switch.h"
#include "shortcut/settings_commands.h"

namespace orvalo::shortcut {

SettingsAnswer change_quick_ask_target(settings::QuickAskTarget target);
// Stored trimmed of white space; only white space stores the empty text.
SettingsAnswer change_quick_ask_command(std::string_view command);
SettingsAnswer change_quick_ask_open_agent_window(bool enabled);
SettingsAnswer change_agent_remember_approvals(bool enabled);
SettingsAnswer change_quick_ask_calendar_direct(bool enabled);

// The master switches; on a change, sync_quick_ask_registration(this switch and the other one).
SettingsAnswer change_agent_enabled(bool enabled, const SwitchBackends& backends);
SettingsAnswer change_experimental_enabled(bool enabled, const SwitchBackends& backends);

// Registers (`enabled`) or removes the "quick_ask" binding (the stored one, else the built-in
// one) with the backend the stored keyboard_implementation names. Reads the settings afresh;
// reports nothing to the caller.
void sync_quick_ask_registration(bool enabled, const SwitchBackends& backends);

}  // namespace orvalo::shortcut
