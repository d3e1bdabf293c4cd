// The meeting-import commands that read an export without touching the library.
#pragma once

namespace orvalo::commands {

class CommandBodies;

void register_meeting_import_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
