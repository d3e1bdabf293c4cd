// The commands of a Linux desktop's bar widget, hotkeys and designated system agent (no such
// desktop is supported: the widget and agent are reported absent and the installers refuse with
// "not_linux"; only the `prompted` mark is stored), and the live-agent queries: the agent running
// under the frontmost application, the running agent sessions and the Quick Ask agent targets.
// send_to_live_agent first claims the dictation the overlay offers with that text (so the held
// dictation is typed, not pasted as well), and refuses a text whose offer was pasted already.
#pragma once

#include <string_view>

namespace orvalo::commands {

inline constexpr std::string_view kOfferPastedAlready = "That dictation was pasted already, so it was not sent again.";

class CommandBodies;

void register_widget_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
