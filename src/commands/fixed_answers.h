// Commands whose whole work is a fixed or directly looked-up answer.
#pragma once

#include <string>
#include <vector>

namespace orvalo::commands {

class CommandBodies;

// The typing tools the interface may offer; only "auto" on this system.
std::vector<std::string> get_available_typing_tools();
// Whether the operating system's language model can be used.
bool check_apple_intelligence_available();

// Binds the bodies above.
void register_fixed_answer_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
