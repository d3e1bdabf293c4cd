// The library's backfill and folder commands: import_cloud_meetings (the cloud mirror's meetings
// this computer lacks, from Recently deleted where it can, see managers/meeting/cloud_restore.h)
// and create_meeting_folder (an empty folder row in meeting_folders).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/emitter.h"

namespace orvalo::commands {

class CommandBodies;

inline constexpr std::string_view kFolderNameEmpty = "folder name is empty";

// Adds the folder named `name` trimmed of Unicode white space at both ends, as set_meeting_folder
// trims the name it files under (an existing one is left as it is; names differing in letter case
// are different folders), then "meetings-updated". A blank
// name is "folder name is empty" and a database failure its text, both with nothing sent.
std::expected<void, std::string> create_meeting_folder(const std::filesystem::path& db_path, shell::Emitter* emitter,
                                                       std::string_view name);

void register_meeting_restore_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
