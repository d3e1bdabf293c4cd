// Files the application downloaded only to make a meeting from them (the agent's add-recording
// action saves them in agent_downloads_dir()). While a meeting is made from such a file its path
// is registered; when the recording import is done with it, or the download is abandoned, it is
// released and deleted. A path that was never registered is never deleted.
//
//   register_temp_path(saved);        // the downloader, once the file is complete
//   release_temp_path(saved);         // the import worker when it ends, whatever the outcome
//
// One process-wide registry (temp_path_registry) behind one lock, held only for the lookup,
// insertion or removal; the file-system work happens after it is released. Any thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

namespace orvalo::managers::meeting {

// The registered paths (full paths as the downloader saved them; compared component by
// component). The set is empty until the first registration creates it.
struct TempPathRegistry {
  std::mutex mutex;
  std::optional<std::set<std::filesystem::path>> paths;
};
TempPathRegistry& temp_path_registry();

// Adds `path` to the registry.
void register_temp_path(const std::filesystem::path& path);

// When `path` is registered: takes it out, then deletes it. A file saved in a folder of its own
// strictly inside agent_downloads_dir() (downloads/x/talk.mp4) takes that folder with it, after an
// lstat check that the folder is real and owned by this user; any other registered file is
// removed alone. Unregistered paths are left alone; removal errors are ignored. Never fails.
void release_temp_path(const std::filesystem::path& path);

}  // namespace orvalo::managers::meeting
