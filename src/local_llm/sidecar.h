// The start-up clean-up of the on-device model server: a server left over from an earlier run (named
// by sidecar.pid in the pack folder, or orphaned) is killed. A process is only ever killed when it
// belongs to this user and its executable is exactly the llama-server of the runtime folder, or a
// llama-server of PATH's folders (which the user may run for other ends) whose command line also
// carries the marks of ours (the alias "orvalo-local" and a CORS origin under ".invalid"). Safe
// from any thread.
//
//   clean_up_leftovers();                                  // pack folder and runtime folder resolved here
//   stop_leftover_from_pid_file(pack_dir, runtime_dir);    // sidecar.pid, then removes the file
//   stop_orphaned_servers(runtime_dir);                    // same-user orphans of that executable
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "local_llm/runtime.h"

namespace orvalo::local_llm {

// The start-up clean-up: the pid file's server (the file is removed), then the orphan sweep, with
// the pack folder (local_llm::model_dir), the runtime folder (runtime_dir) and the llama-server
// programs of $PATH; a step whose folder cannot be resolved is skipped. Never fails.
void clean_up_leftovers();
// The same with the folders given (nullopt: that folder is unknown); PATH's programs are still
// those of $PATH.
void clean_up_leftovers(const std::optional<std::filesystem::path>& pack_dir,
                        const std::optional<std::filesystem::path>& runtime_dir);

// Parses the pid file's text: trimmed, one optional "+", digits only, fits 32 bits unsigned.
std::optional<std::uint32_t> parse_pid_text(std::string_view text);

// Kills `pid` with SIGKILL when its executable is `runtime_dir`/llama-server and its owner is this
// user; true when a kill was sent.
bool stop_leftover_sidecar(pid_t pid, const std::filesystem::path& runtime_dir);

// The llama-server files (executable regular files) in the absolute folders of `path_value`
// (PATH's form), in order; none is run.
std::vector<std::filesystem::path> path_server_programs(std::string_view path_value);
// Whether a command line is the one our server is started with: "--alias" "orvalo-local" and
// "--cors-origins" followed by an https origin under ".invalid".
bool has_own_server_marks(const std::vector<std::string>& args);
// Kills `pid` with SIGKILL when its executable is one of `programs`, its owner is this user and
// its command line has our marks; true when a kill was sent.
bool stop_leftover_shared_sidecar(pid_t pid, const std::vector<std::filesystem::path>& programs);

// Reads `pack_dir`/sidecar.pid; when readable, stops the process it names (if it is our
// server) and removes the file whatever the text was. A missing file is left alone.
void stop_leftover_from_pid_file(const std::filesystem::path& pack_dir, const std::filesystem::path& runtime_dir,
                                 const std::vector<std::filesystem::path>& shared_programs = {});

// Candidates for leftover servers (at most the first 16384 process ids): processes of this user
// (other than pid 1 and this process)
// whose parent is pid 1, or whose parent is not a running instance of this executable (a user
// subreaper may adopt orphans). Each goes through stop_leftover_sidecar. Returns the pids killed.
std::vector<pid_t> stop_orphaned_servers(const std::filesystem::path& runtime_dir,
                                         const std::vector<std::filesystem::path>& shared_programs = {});


}  // namespace orvalo::local_llm
