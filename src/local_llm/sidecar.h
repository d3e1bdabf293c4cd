// The start-up clean-up of the on-device model server: a server left over from an earlier run (named
// by sidecar.pid in the pack folder, or orphaned) is killed. A process is only ever killed when its
// executable is exactly the llama-server of the runtime folder and it belongs to this user. Safe
// from any thread.
//
//   clean_up_leftovers();                                  // pack folder and runtime folder resolved here
//   stop_leftover_from_pid_file(pack_dir, runtime_dir);    // sidecar.pid, then removes the file
//   stop_orphaned_servers(runtime_dir);                    // same-user orphans of that executable
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "local_llm/runtime.h"

namespace orvalo::local_llm {

// The start-up clean-up: the pid file's server (the file is removed), then the orphan sweep, with
// the pack folder (local_llm::model_dir) and the runtime folder (runtime_dir); a step whose folder
// cannot be resolved is skipped. Never fails.
void clean_up_leftovers();
// The same with the folders given (nullopt: that folder is unknown).
void clean_up_leftovers(const std::optional<std::filesystem::path>& pack_dir,
                        const std::optional<std::filesystem::path>& runtime_dir);

// Parses the pid file's text: trimmed, one optional "+", digits only, fits 32 bits unsigned.
std::optional<std::uint32_t> parse_pid_text(std::string_view text);

// Kills `pid` with SIGKILL when its executable is `runtime_dir`/llama-server and its owner is this
// user; true when a kill was sent.
bool stop_leftover_sidecar(pid_t pid, const std::filesystem::path& runtime_dir);

// Reads `pack_dir`/sidecar.pid; when readable, stops the process it names (if it is our
// server) and removes the file whatever the text was. A missing file is left alone.
void stop_leftover_from_pid_file(const std::filesystem::path& pack_dir, const std::filesystem::path& runtime_dir);

// Candidates for leftover servers (at most the first 16384 process ids): processes of this user
// (other than pid 1 and this process)
// whose parent is pid 1, or whose parent is not a running instance of this executable (a user
// subreaper may adopt orphans). Each goes through stop_leftover_sidecar. Returns the pids killed.
std::vector<pid_t> stop_orphaned_servers(const std::filesystem::path& runtime_dir);


}  // namespace orvalo::local_llm
