// Coding agents running on this machine: the process table (read from /proc), the eight agent
// programs recognised by their command name, the first agent below a process, and the live
// sessions (an agent with the folder it works in, the one under the frontmost application first).
//
//   auto table = live_agent::list_processes();
//   if (auto found = live_agent::find_agent_descendant(table, terminal_pid)) use(found->pid, found->kind);
//   for (const auto& s : live_agent::find_live_sessions(frontmost_pid)) offer(s.display_name, s.project);
//
// Discovery reads /proc afresh on every call and keeps nothing; safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "live_agent/types.h"

namespace orvalo::live_agent {

enum class AgentCli : std::uint8_t { ClaudeCode, Codex, Gemini, OpenCode, Hermes, OpenClaw, Grok, Muse };

struct AgentKindInfo {
  AgentCli kind;
  const char* program;       // the process's command name
  const char* display_name;  // "Claude Code"
  const char* target;        // the QuickAskTarget spelling
};
const AgentKindInfo& agent_info(AgentCli kind);

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  std::string comm;
  bool operator==(const ProcessEntry&) const = default;
};

// The rows of `ps -eo pid=,ppid=,comm=` output; lines without two numbers are skipped.
std::vector<ProcessEntry> parse_process_table(std::string_view text);
// Every process /proc lists, in its order, with its parent and its command name (the kernel's
// `comm`, which a script started through "#!" takes from the script's file name); empty when
// /proc cannot be read. A process that ends while it is read is left out.
std::vector<ProcessEntry> list_processes();

// The agent a command names: its last path part without trailing ".exe", one of the eight
// program names exactly, or "muse-bin-" followed by anything for Muse Code.
std::optional<AgentCli> agent_kind_for_command(std::string_view command);

struct FoundAgent {
  std::uint32_t pid = 0;
  AgentCli kind{};
  bool operator==(const FoundAgent&) const = default;
};
// The first agent below `root` (never the root itself), searched depth first.
std::optional<FoundAgent> find_agent_descendant(const std::vector<ProcessEntry>& processes, std::uint32_t root);

// The agent running under the frontmost application, or nullopt.
std::optional<LiveAgentInfo> detect_live_agent(std::optional<std::int32_t> frontmost_pid,
                                               const std::vector<ProcessEntry>& processes);

// Where discovery reads the processes and their working folders (tests hand in tables).
struct ProcessSource {
  std::function<std::vector<ProcessEntry>()> processes;
  // The process's working folder as bytes; none when it cannot be read.
  std::function<std::optional<std::string>(std::uint32_t pid)> working_directory;
};
// /proc: list_processes and the target of /proc/<pid>/cwd.
const ProcessSource& system_processes();

// The session of one process: none unless its command names an agent and its working folder can
// be read, has a last component that is valid UTF-8 and does not begin with ".", and holds no
// component of two or more bytes beginning with "." (an agent inside a hidden folder, or in "/",
// is not offered). `focused` when `focused_pid` is this process.
std::optional<LiveSession> live_session_for_process(
    const ProcessEntry& process, std::optional<std::uint32_t> focused_pid,
    const std::function<std::optional<std::string>(std::uint32_t)>& working_directory);

// The live agent sessions: the agent found first below `frontmost_pid` is focused (none when it is
// 0 or less), focused sessions first, otherwise in table order, and of sessions with the same
// project and display name only the first.
std::vector<LiveSession> find_live_sessions(std::int32_t frontmost_pid, const ProcessSource& source = system_processes());

}  // namespace orvalo::live_agent
