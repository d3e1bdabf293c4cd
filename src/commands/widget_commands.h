// The commands of a Linux desktop's bar widget, hotkeys and designated system agent (no such
// desktop is supported: the widget and agent are reported absent and the installers refuse with
// "not_linux"; only the `prompted` mark is stored), and the live-agent queries: the agent running
// under the frontmost application, the running agent sessions and the Quick Ask agent targets.
#pragma once

namespace orvalo::commands {

class CommandBodies;

void register_widget_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
