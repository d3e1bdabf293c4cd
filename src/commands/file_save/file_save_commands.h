// The commands that save what the web interface produced (a meeting's PDF, a transcript, a bulk
// export of many meetings): each shows one dialog of the shell (the save-file dialog or the
// folder picker), on the blocking pool, then writes the bytes on the command's task. Pages
// cannot write files themselves; these choose where the files land and keep their names safe.
//
//   save_binary_file(fileName, dataBase64) -> true | false (cancelled)     filter: the extension or "bin"
//   save_text_file(fileName, contents)     -> true | false (cancelled)     filter: the extension or "txt"
//   save_export_bundle(bundleName, files)  -> the new folder's path | null (cancelled)
//
// A bundle goes into a new folder inside the chosen one, named sanitize_export_name(bundleName),
// then "<name> 2", "<name> 3" ... while the name is taken; only that last folder is created, so
// two exports of one name at once get two folders. Names repeated within one bundle become
// "stem (2).ext", "stem (3).ext" ...
//
// Every file is written beside its final name (a hidden ".<name>.tmp.<pid>.<n>"), flushed and
// moved into place, the folder flushed: a failed or killed save leaves the old document whole (or
// no document) and no temporary file behind a failure. Safe from any thread but the main one.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatch/dispatcher.h"
#include "commands/e2e/e2e_commands.h"  // state_name<shell::SaveDialogs>
#include "commands/types.h"
#include "shell/dialogs.h"

namespace orvalo::commands {

template <>
inline constexpr std::string_view state_name<shell::FolderDialogs> = "folderDialogs";

// One safe file or folder name from a wanted one: the part after the last "/" or "\", control
// characters and " * : < > ? | as spaces, trimmed, leading dots removed, at most 120 characters,
// no trailing dots or spaces; "meeting" when nothing is left.
std::string sanitize_export_name(std::string_view name);

// The extension the save dialog's one filter offers for `file_name`: the text after the last "."
// of its last component (empty for a name ending in "."), or `fallback` when there is none (no
// dot, a leading dot only, "." or "..").
std::string save_extension(std::string_view file_name, std::string_view fallback);

// Writes `bytes` to `path` through a file written beside it, flushed and moved into place: a new
// file gets mode 0666 before the creation mask, a replaced one keeps its permission bits and,
// where this process may give them, its owner and group (through a symbolic link, its target is
// replaced); a device or pipe is written in place. A file this user may not write is refused
// ("Permission denied (os error 13)") with nothing written. Fails with the system's error text.
std::expected<void, std::string> write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

// The save dialog with one proposed name and one filter, shown on the blocking pool: the chosen
// local path, nullopt when the user cancelled, or "Save dialog task failed: {}" (the job or the
// dialog failed) or "Invalid save path: {}" (the location is no local file).
std::expected<std::optional<std::filesystem::path>, std::string> choose_save_path(CommandContext& ctx,
                                                                                  const shell::SaveDialogs& dialogs,
                                                                                  const std::string& file_name,
                                                                                  const shell::FileFilter& filter);

using FileWriter = std::function<std::expected<void, std::string>(const std::filesystem::path&, std::string_view)>;

// The bundle's work once the folder is chosen: creates the numbered folder inside `parent` and
// writes `files` into it through `write`. Answers the folder's absolute path or the error text.
std::expected<std::string, std::string> write_export_bundle(const std::filesystem::path& parent,
                                                            std::string_view bundle_name,
                                                            const std::vector<ExportFile>& files,
                                                            const FileWriter& write = write_file_replacing);

std::expected<bool, std::string> save_binary_file(CommandContext& ctx, std::string file_name, std::string data_base64,
                                                  State<shell::SaveDialogs> dialogs);
std::expected<bool, std::string> save_text_file(CommandContext& ctx, std::string file_name, std::string contents,
                                                State<shell::SaveDialogs> dialogs);
std::expected<std::optional<std::string>, std::string> save_export_bundle(CommandContext& ctx, std::string bundle_name,
                                                                          std::vector<ExportFile> files,
                                                                          State<shell::FolderDialogs> dialogs);

void register_file_save_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
