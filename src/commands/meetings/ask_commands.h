// The meeting questions bound as commands: `corpus_chat`, `team_corpus_chat`, `meeting_chat` and
// `draft_meeting_follow_up`. Each is a Task command (it blocks on the cloud worker or the
// on-device model) and answers one text on failure.
#pragma once

#include "commands/meetings/meeting_worker.h"

namespace orvalo::managers::meeting {
class MeetingManager;
}

namespace orvalo::commands {

class CommandBodies;

// The manager's database, cloud routine, settings and transcription manager.
meetings::AskContext ask_context(const managers::meeting::MeetingManager& manager);

void register_meeting_ask_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
