// The meeting library commands: list and detail, the edits of one meeting, the folders and the
// speaker name of one segment. Each hands its decoded arguments to the operations of library.h
// on the meeting manager's history.db and answers their result or error text unchanged.
#pragma once

namespace orvalo::commands {

class CommandBodies;

void register_meeting_library_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
