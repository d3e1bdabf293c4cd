// The Voice Lab's take commands: the catalogue, making a take, and listing, deleting and
// exporting kept takes (the two preview commands live apart).
//
//   voice_lab_catalog()                  -> VoiceLabCatalog | "unavailable"
//   voice_lab_generate(request)          -> VoiceLabTake | "on_device" | "signed_out" | "empty" | ...
//   voice_lab_takes()                    -> the kept takes, newest first
//   voice_lab_delete_take(id)            -> null | "bad_request" | the list's save error
//   voice_lab_export_take(id, destination) -> null | "bad_request" | "missing" | "failed"
//   voice_lab_rename_take(id, name)      -> null | "bad_request" | "missing" | the list's save error
//
// The catalogue and generation run as tasks (they wait for the speech worker); the other four
// touch only the Voice Lab folder and run on the main thread.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "commands/dispatch/dispatcher.h"
#include "voice_lab/types.h"

namespace orvalo::commands {

std::expected<voice_lab::VoiceLabCatalog, std::string> voice_lab_catalog();
std::expected<voice_lab::VoiceLabTake, std::string> voice_lab_generate(CommandContext& ctx,
                                                                       voice_lab::VoiceLabRequest request);
std::vector<voice_lab::VoiceLabTake> voice_lab_takes();
std::expected<void, std::string> voice_lab_delete_take(std::string id);
std::expected<void, std::string> voice_lab_export_take(std::string id, std::string destination);
std::expected<void, std::string> voice_lab_rename_take(std::string id, std::string name);

void register_voice_lab_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
