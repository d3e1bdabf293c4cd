// Where the agent's add-recording action saves the files it downloads: a private folder of this
// user, "orvalo-agent-downloads" inside $XDG_RUNTIME_DIR when that is an absolute folder owned by
// this user, else inside the application's cache folder ($XDG_CACHE_HOME, else ~/.cache, joined
// with "com.tesk.orvalo"). Each download gets a folder of its own inside it.
//
//   fs::path dir = agent_downloads_dir();                       // computed, nothing created
//   auto folder = ORVALO_TRY(make_agent_download_folder());     // <dir>/dl-XXXXXX, both 0700
//
// Reads the environment at each call; safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace orvalo::agent_bridge {

inline constexpr const char* kAgentDownloadsFolderName = "orvalo-agent-downloads";

// The download folder as it would be now (not created, not checked).
std::filesystem::path agent_downloads_dir();

// Creates agent_downloads_dir() (0700, missing parents too) and checks with lstat that it is a real
// folder owned by this user without group or other access; then creates a new uniquely named
// folder for one download inside it. Returns that folder, or the reason it could not be made.
std::expected<std::filesystem::path, std::string> make_agent_download_folder();

}  // namespace orvalo::agent_bridge
