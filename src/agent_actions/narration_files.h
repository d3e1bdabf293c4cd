// The files of the narrate action: where a narration is written and how, and which voices only
// the cloud can speak.
//
//   auto path = ORVALO_TRY(resolve_narration_output_path(request.output_path, "mp3"));
//   ORVALO_TRY_VOID(write_narration_file(path, audio));          // never overwrites a file
//
// Without a path of the caller's, a narration gets a new file "Narration <stamp>.<ext>" (then
// "... (1)" to "... (99)") in "Orvalo Narrations" inside the user's Downloads folder (the home
// folder when there is none). The name is picked by looking, and the file is created exclusively,
// so two narrations racing for one name give one "write_failed" rather than one lost file.
// Messages name the application in the third person. Safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent_actions/action_error.h"

namespace orvalo::core {
class Clock;
}

namespace orvalo::agent_actions {

inline constexpr std::string_view kNarrationsFolderName = "Orvalo Narrations";

struct NarrationPathDeps {
  const core::Clock* clock = nullptr;  // the stamp's local time; default: the system clock
};

// True when `voice`, trimmed and with ASCII capitals made small, starts with "speechify.".
bool is_speechify_voice(const std::optional<std::string>& voice);

// A path that does not exist yet in an existing folder: the caller's `output_path` (trimmed, as
// written) after its checks, or a new name in the narrations folder (created). `extension` is
// "mp3", "wav" or "flac". Errors: "bad_output_path" or "no_folder" with their messages.
std::expected<std::filesystem::path, ActionError> resolve_narration_output_path(
    const std::optional<std::string>& output_path, std::string_view extension, const NarrationPathDeps& deps = {});

// Creates `path` exclusively (0666 before the process mask) and writes every byte; any failure,
// an existing file or a dangling link at `path` included, is "write_failed". A partly written
// file stays.
std::expected<void, ActionError> write_narration_file(const std::filesystem::path& path,
                                                      std::span<const std::uint8_t> bytes);

}  // namespace orvalo::agent_actions
