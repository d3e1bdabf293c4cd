// Writing a stopped meeting's notes again from its stored transcript (regenerate_meeting_summary),
// and the test by which the automatic-update check learns that a meeting is still being processed.
// The command hands the id to the meeting manager's notes step and answers at once; the outcome
// reaches the page through the row's status and summary_error and the notes step's events.
#pragma once

#include <vector>

#include "managers/meeting/types.h"

namespace orvalo::commands {

class CommandBodies;

void register_meeting_regenerate_commands(CommandBodies& bodies);

// True when a meeting's status is exactly "processing" ("recording" and the rest do not count).
bool has_processing_meeting(std::vector<managers::meeting::Meeting> meetings);

}  // namespace orvalo::commands
