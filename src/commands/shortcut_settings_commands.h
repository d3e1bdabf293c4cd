// Binds the settings commands whose bodies live in the shortcut module: recording and sound, text
// output, start-up, language and appearance (shortcut/settings_commands.h), and the polish
// providers, prompts and custom words (shortcut/polish_settings_commands.h), the shortcut bindings
// (shortcut/binding_commands.h), Quick Ask and the agent switches
// (shortcut/agent_settings_commands.h) and the local model server
// (shortcut/local_model_server_settings.h). All are task commands.
#pragma once

namespace orvalo::commands {

class CommandBodies;

void register_shortcut_settings_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
