// Command bodies of the Voice Lab's voice previews: start one (answered at once; its outcome
// arrives on the call's channel) and stop the current one. The work is in voice_lab/previews.h.
#pragma once

#include <expected>
#include <string>

#include "commands/dispatch/page_channel.h"
#include "voice_lab/types.h"

namespace orvalo::commands {

class CommandBodies;
struct CommandContext;

// "bad_request" for a voice or language outside the id rule, "unavailable" without the preview
// state; else the preview is reserved (superseding the one before) and started, and null answers.
std::expected<void, std::string> voice_lab_preview(CommandContext& ctx, const std::string& voice,
                                                   const std::string& language,
                                                   PageChannel<voice_lab::VoiceLabPreviewEvent> events);
void voice_lab_stop_preview(CommandContext& ctx);

void register_voice_lab_preview_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
