// The shortcut commands of the web interface: switching one binding off and on without changing
// the settings (suspend_binding, resume_binding), the own key hook's shortcut recording
// (start_nimbo_keys_recording, stop_nimbo_keys_recording), the active keyboard implementation,
// the hotkey hint, and the registration of every shortcut (initialize_shortcuts once,
// reinitialize_shortcuts after a permission grant). All run on the main thread; the application
// is reached through the AppHandle in the state map.
#pragma once

namespace orvalo::commands {

class CommandBodies;

void register_shortcut_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
