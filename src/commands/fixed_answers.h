// Commands whose whole work is a fixed or directly looked-up answer, or one flag in shared state.
#pragma once

#include <string>
#include <vector>

namespace orvalo::commands {

class CommandBodies;
struct CommandContext;

// The typing tools the interface may offer; only "auto" on this system.
std::vector<std::string> get_available_typing_tools();
// Whether the operating system's language model can be used.
bool check_apple_intelligence_available();
// Asks speech playback to stop: sets the shared StopSpeaking flag the player watches, when the
// flag is registered; nothing otherwise.
void stop_speaking(CommandContext& ctx);

// Binds the bodies above.
void register_fixed_answer_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
