// The meeting recording commands: start, stop, pause and the two state queries of the recorder.
// They keep no state of their own; each hands the work to the MeetingManager and answers its
// result or its error text unchanged.
#pragma once

namespace orvalo::commands {

class CommandBodies;

void register_meeting_recording_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
