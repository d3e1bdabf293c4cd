// Coding agents running under an application: the process table (read from `ps`), the eight
// agent programs recognised by their command name, and the first agent below a process.
//
//   auto table = live_agent::list_processes();
//   if (auto found = live_agent::find_agent_descendant(table, terminal_pid)) use(found->pid, found->kind);
//
// Discovery blocks while `ps` runs and keeps nothing between calls; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/program.h"
#include "live_agent/types.h"

namespace orvalo::live_agent {

enum class AgentCli : std::uint8_t { ClaudeCode, Codex, Gemini, OpenCode, Hermes, OpenClaw, Grok, Muse };

struct AgentKindInfo {
  AgentCli kind;
  const char* program;       // as `ps` shows it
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
// Runs `ps`; empty when it cannot be started.
std::vector<ProcessEntry> list_processes(const core::ProgramRunner& run = core::run_program);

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

// The live agent sessions (with the one under `frontmost_pid` marked focused). Their discovery
// belongs to the coding-agent runner; until it is installed the list is empty (logged once).
std::vector<LiveSession> find_live_sessions(std::int32_t frontmost_pid);

}  // namespace orvalo::live_agent
