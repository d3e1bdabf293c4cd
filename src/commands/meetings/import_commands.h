// The meeting-import commands: the preview of an export (writes nothing), the import of an
// export file, and the imports of the Wispr Flow database and the Granola cache.
#pragma once

namespace orvalo::commands {

class CommandBodies;

void register_meeting_import_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
