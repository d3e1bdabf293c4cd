// Command bodies of the on-device intelligence pack: its status, install, removal, preload and
// unload, and the projector-only install used by vocabulary import. The work is in gemma/.
#pragma once

#include <expected>
#include <string>

#include "commands/types.h"

namespace orvalo::commands {

class CommandBodies;

// The pack's state for the settings card; changes nothing.
GemmaStatus gemma_status();
// Stops the model server (a load under way stores nothing), then deletes the pack folder; null
// when the folder does not exist.
std::expected<void, std::string> gemma_remove();

void register_gemma_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
