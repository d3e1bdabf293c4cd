// The import of the meetings the Wispr Flow desktop application keeps in its own SQLite database,
// "$HOME/Library/Application Support/Wispr Flow/flow.sqlite": title, start, length, summary (one
// notes section), participant names and the user's notes of every meeting not yet in the library;
// no transcript, no audio. The other application's files are only read: the database and its
// "-wal" and "-shm" companions are copied into a fresh private folder of the temporary folder
// (0700, unique name; files made with O_EXCL and O_NOFOLLOW), the copy is opened read-only, and
// the folder is removed before anything is written.
//
//   if (wispr_library_found()) auto report = read_wispr_meetings(target);
//
// Blocking; run it on the blocking pool. No shared state: two imports at once use two folders.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "managers/meeting/imported_meetings.h"

namespace orvalo::managers::meeting {

// $HOME/Library/Application Support/Wispr Flow/flow.sqlite; none when HOME is unset, empty or not
// valid UTF-8.
std::optional<std::filesystem::path> wispr_database_path();

// True when the database path (symbolic links followed) is a regular file. Never fails.
bool wispr_library_found();

// Errors: "no home directory", "wispr_not_found", the system's text when the copy fails, the
// database's text when the copy cannot be opened or queried or history.db cannot be opened.
std::expected<GranolaImportReport, std::string> read_wispr_meetings(const ImportTarget& target);

}  // namespace orvalo::managers::meeting
