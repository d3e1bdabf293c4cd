// The files of the narrate action: where a narration is written and how, and which voices only
// the cloud can speak.
//
//   auto path = ORVALO_TRY(resolve_narration_output_path(request.output_path, "mp3"));
//   ORVALO_TRY_VOID(write_narration_file(path, audio));          // never overwrites a file
//
// Without a path of the caller's, a narration gets a new file "Narration <stamp>.<ext>" (then
// "... (1)" to "... (99)") in "Orvalo Narrations" inside the user's Downloads folder (the home
// folder when there is none). The name is picked by looking, and the file is moved in only while
// the name is free: a name another narration created in the meantime is never overwritten, and an
// automatic name then moves on to the next free one (write_automatic_narration_file).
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

// Writes every byte into a hidden file beside `path`, flushed, and moves it to `path` only while
// that name is free (0666 before the process mask): `path` is the whole narration or nothing. Any
// failure, an existing file or a dangling link at `path` included, is "write_failed", and no
// partial or temporary file stays.
std::expected<void, ActionError> write_narration_file(const std::filesystem::path& path,
                                                      std::span<const std::uint8_t> bytes);

// How many names an automatic narration tries before it gives up with "write_failed".
inline constexpr int kNarrationNameTries = 100;

// write_narration_file for an automatic name from resolve_narration_output_path: when the name
// was taken since it was picked, the next free name of the narrations folder is picked and tried
// (its errors answered as they are). The path written.
std::expected<std::filesystem::path, ActionError> write_automatic_narration_file(
    std::filesystem::path path, std::string_view extension, std::span<const std::uint8_t> bytes,
    const NarrationPathDeps& deps = {});

}  // namespace orvalo::agent_actions
