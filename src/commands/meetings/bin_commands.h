// The commands of the Recently-deleted bin and of the outright deletion (bin_meeting,
// erase_binned_meeting, get_recently_deleted_meetings, restore_binned_meeting, delete_meeting),
// and meeting_system_audio_available. They keep no state;
// each hands the work to the meeting manager's module and answers null or the error text.
#pragma once

namespace orvalo::commands {

class CommandBodies;

void register_meeting_bin_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
