// Command bodies of the on-device voice: its status, install, removal, voice list and selection,
// the audition preview of one voice and the background warm-up of every preview. The work is in
// kokoro/install.h; these wrap it for the web interface.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "commands/types.h"

namespace orvalo::commands {

class CommandBodies;
struct CommandContext;

// [installed, the chosen model's approximate download size in MB].
std::pair<bool, std::uint32_t> kokoro_status();
// One entry per VOICES entry, in table order.
std::vector<LocalVoice> kokoro_voices();
// The speech wind-down, the voice's audition phrase, then its playback on `selected_output_device`;
// null once it has played.
std::expected<void, std::string> kokoro_preview_voice(CommandContext& ctx, const std::string& voice);

void register_kokoro_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
