// The recovery-recording command of the dictation pipeline: retry_recovery_transcription, over
// the RecoveryRetry the core initialisation registers in the state map.
#pragma once

namespace orvalo::commands {

class CommandBodies;

void register_recovery_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
