// The single-setting commands: speech (provider, voice remembered per dictation language, the
// sentence-rewrite switch with its readback log), the smart-command and coding switches, polish
// level, text style, wake phrase, tray icon and next meeting, analytics, automatic updates and
// update checks, and the interface language. Each decodes its one argument, changes its key in
// one update of the store, applies its side effect (tray, "settings-changed"), and answers null.
// All are task commands; none fails once its argument decoded.
#pragma once

namespace orvalo::commands {

class CommandBodies;

void register_preference_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
