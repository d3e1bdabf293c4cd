// Binds the settings commands whose bodies live in the shortcut module: recording and sound, text
// output, start-up, language and appearance (shortcut/settings_commands.h), and the polish
// providers, prompts and custom words (shortcut/polish_settings_commands.h). All are task commands.
#pragma once

namespace orvalo::commands {

class CommandBodies;

void register_shortcut_settings_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
