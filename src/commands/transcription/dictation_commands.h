// The web interface's controls beside the speech engine and the dictation road: the model's
// unload timeout, its load status and manual unload, the dictation button, the recording kept
// for recovery (narration speaking lives with the speech commands).
//
//   register_dictation_commands(bodies);   // from bodies.cpp
//
// Main-thread commands. Stateless; the managers come from the shell's state map.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "commands/dispatch/dispatcher.h"
#include "managers/transcription/manager.h"
#include "recovery/types.h"

namespace orvalo::commands {

template <>
inline constexpr std::string_view state_name<managers::transcription::TranscriptionManager> = "transcriptionManager";

// The RecoveryInfo of the recovery file at `path`: none when its metadata cannot be read or it
// holds less than one second of audio ((size - 44) / 2 / 16000; 0 under 44 bytes).
std::optional<recovery::RecoveryInfo> recovery_info_at(const std::filesystem::path& path);

void register_dictation_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
