// Saving the speech of the last read-aloud session as an audio file with provenance marks.
//
//   save_read_aloud_audio(source) -> true | false (cancelled) | "no_audio" | "Save dialog task failed: {}"
//                                    | "Invalid save path: {}" | "Failed to save audio: {}"
//
// The session's kept chunks (read_aloud::ReadAloudSessionAudio) are joined in chunk order, the
// chunks that never arrived left out. The save dialog proposes "orvalo-read-aloud.mp3" under an
// "MP3" filter, or "orvalo-read-aloud.wav" under a "WAV" filter when the audio is WAV (the
// on-device voice), so the name the user keeps matches what the file holds. The marks name the
// voice by the read-aloud voice mode at the moment of saving (audio_provenance). On success the
// usage record "read-aloud-track" {"event": "read_aloud_audio_saved", "source", "bytes"} goes to
// "main"; a failure sends nothing and logs nothing.
//
// Runs as a task: the session lock is held only while the chunks are copied, and the dialog
// waits on the blocking pool.
#pragma once

#include <expected>
#include <string>

#include "commands/dispatch/dispatcher.h"
#include "shell/dialogs.h"

namespace orvalo::commands {

std::expected<bool, std::string> save_read_aloud_audio(CommandContext& ctx, std::string source,
                                                       State<shell::SaveDialogs> dialogs);

void register_read_aloud_audio_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
