// Narration into a file the user picks: a script spoken by a cloud narration voice and saved as
// MP3, WAV or FLAC where the save dialog says.
//
//   narrate_to_file(request, events) -> the file's path | null (the dialog was cancelled) | a code
//
// The request is the Voice Lab's (script, voice, language, tone, speed, format) and is checked as
// a take's is (voice_lab::prepare_voice_lab_job) before the dialog opens, so a refused request
// never asks where to save. Then the dialog proposes "Narration.<ext>" with one filter for the
// format; the synthesis reports its progress on `events` ({done, total} chunks, starting at 0);
// the audio is written over the chosen file only once it is complete, through a file beside it
// moved into place, so a failed narration leaves what was there before. Nothing is kept in the
// Voice Lab. Codes: those of a take ("on_device", "signed_out", "empty", "too_long",
// "bad_request", "unavailable", "failed"), "write_failed", and the dialog's "Save dialog task
// failed: {}" and "Invalid save path: {}". Runs as a task; blocks for the dialog and the synthesis.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "commands/dispatch/dispatcher.h"
#include "commands/dispatch/page_channel.h"
#include "commands/file_save/file_save_commands.h"
#include "voice_lab/generate.h"
#include "voice_lab/types.h"

namespace orvalo::commands {

struct NarrationFileDeps {
  voice_lab::GenerateDeps generate;  // the checks, the catalogue and the chunk requests
  // The save dialog with the proposed name and its one filter: the chosen path, nullopt when
  // cancelled, or the dialog's error text.
  std::function<std::expected<std::optional<std::filesystem::path>, std::string>(const std::string&,
                                                                                const shell::FileFilter&)>
      choose;
  std::function<void(const voice_lab::NarrationProgress&)> progress;  // may be empty
  FileWriter write = write_file_replacing;
};

// The whole narration with its services handed in (see the header comment).
std::expected<std::optional<std::string>, std::string> narrate_into_chosen_file(const voice_lab::VoiceLabRequest& request,
                                                                                const NarrationFileDeps& deps);

std::expected<std::optional<std::string>, std::string> narrate_to_file(CommandContext& ctx,
                                                                       voice_lab::VoiceLabRequest request,
                                                                       PageChannel<voice_lab::NarrationProgress> events,
                                                                       State<shell::SaveDialogs> dialogs);

void register_narration_file_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
