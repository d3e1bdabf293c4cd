// The shortcut commands of the web interface: switching one binding off and on without changing
// the settings (suspend_binding, resume_binding), the own key hook's shortcut recording
// (start_nimbo_keys_recording, stop_nimbo_keys_recording), the active keyboard implementation and
// its switch (change_keyboard_implementation_setting, a task), the hotkey hint, and the
// registration of every shortcut (initialize_shortcuts once, reinitialize_shortcuts after a
// permission grant). The others run on the main thread; the application is reached through the
// AppHandle in the state map.
#pragma once

#include <optional>

#include "shortcut/implementation_switch.h"

namespace orvalo::commands {

class CommandBodies;
struct CommandContext;

// The keyboard backends a command moves shortcuts with: a SwitchBackends registered in the state
// map, else the real ones of the AppHandle's application; none without either.
std::optional<shortcut::SwitchBackends> switch_backends(CommandContext& ctx);

void register_shortcut_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
