// The on-device language model's server ("llama-server") as seen from start-up and exit: where its
// pid file lives, where its executable lives, and how a server left over from an earlier run is
// stopped. A process is only ever killed when its executable is exactly the server of the given
// folder and it belongs to this user. Safe from any thread.
//
//   stop_leftover_from_pid_file(model_dir, server_dir);   // sidecar.pid, then removes the file
//   stop_orphaned_servers(server_dir);                     // same-user orphans of that executable
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace orvalo::local_llm {

inline constexpr const char* kServerName = "llama-server";
inline constexpr const char* kPidFileName = "sidecar.pid";

// The on-device model's folder (application data folder / "models" / "gemma"), or nullopt.
std::optional<std::filesystem::path> model_dir();
// The folder holding the bundled server executable: ORVALO_RESOURCE_DIR when set, else the
// folder of this executable; nullopt when neither is known.
std::optional<std::filesystem::path> server_binary_path();

// Parses the pid file's text: trimmed, one optional "+", digits only, fits 32 bits unsigned.
std::optional<std::uint32_t> parse_pid_text(std::string_view text);

// Kills `pid` with SIGKILL when its executable is `server_dir`/llama-server and its owner is this
// user; true when a kill was sent.
bool stop_leftover_sidecar(pid_t pid, const std::filesystem::path& server_dir);

// Reads `model_dir`/sidecar.pid; when readable, stops the process it names (if it is our
// server) and removes the file whatever the text was. A missing file is left alone.
void stop_leftover_from_pid_file(const std::filesystem::path& model_dir, const std::filesystem::path& server_dir);

// Candidates for leftover servers: processes of this user (other than pid 1 and this process)
// whose parent is pid 1, or whose parent is not a running instance of this executable (a user
// subreaper may adopt orphans). Each goes through stop_leftover_sidecar. Returns the pids killed.
std::vector<pid_t> stop_orphaned_servers(const std::filesystem::path& server_dir);

// Unloads the on-device language model (stand-in until the model runner exists: nothing is
// loaded, so it only logs at debug level).
void unload_model();

}  // namespace orvalo::local_llm
