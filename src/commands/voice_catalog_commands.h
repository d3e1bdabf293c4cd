// Command bodies of the cloud voice picker: the voice catalogue of the speech worker (also the
// tray's catalogue source, installed at start-up) and the preview of one cloud voice.
//
// Both block on the network; run them as task commands. Safe from any thread.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "commands/types.h"

namespace orvalo::commands {

class CommandBodies;
struct CommandContext;

// GET "<worker>/voices?providers=soniox" on the shared client, without the sign-in: the list in the
// worker's order, decoded strictly (a voice without "id" or "name", or with a repeated key, fails
// the whole list). "TTS voices request failed: {}", "TTS voices error: {}", "Failed to parse TTS
// voices: {}".
std::expected<std::vector<TtsVoiceOption>, std::string> get_tts_voices();

// "invalid_voice" for an id outside the preview rule (nothing stopped, nothing sent); else the
// speech wind-down, the worker's sample ("/preview?voice=<id>", signed in) and its playback.
std::expected<void, std::string> preview_tts_voice(CommandContext& ctx, const std::string& voice);

void register_voice_catalog_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
