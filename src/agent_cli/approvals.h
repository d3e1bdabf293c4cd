// What the coding-agent runner needs of the running application's approvals, handed in at
// start-up: the approval listener's endpoint (for Claude Code's permission-prompt server), the
// overlay's permission prompt, the remembered approvals and the runtime on which prompts run as
// tasks. Until something is installed there is no listener and no prompt (a Muse approval is
// then denied, Claude Code runs without the approval server).
//
//   agent_cli::install_agent_approvals({.endpoint = [] { ... }, .ask = ..., .spawn = ...});
//   if (auto e = agent_cli::agent_approvals().endpoint()) use(e->port);
//
// The installed record is copied out under a lock; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::agent_cli {

struct ApprovalServerEndpoint {
  std::uint16_t port = 0;
  std::string token;
};

struct AgentApprovals {
  // The listener's port and token once it listens; empty or none: not up.
  std::function<std::optional<ApprovalServerEndpoint>()> endpoint;
  // The overlay's "agent_action" prompt (blocks until the user answers); empty: the application
  // has no window to ask in.
  std::function<bool(const std::string& primary, const std::string& secondary, bool can_be_remembered)> ask;
  // Runs a task on the application's runtime (prompts wait there); empty: on a thread of its own.
  std::function<void(std::function<void()>)> spawn;
  // The setting `agent_remember_approvals` and the list `agent_allowed_requests`, read afresh.
  std::function<bool()> remember_approvals;
  std::function<std::vector<std::string>()> allowed_requests;
  // Adds one key to `agent_allowed_requests`.
  std::function<void(std::string_view key)> remember;
  // The executable that serves `--approve-serve`; empty: this process's own (/proc/self/exe).
  std::function<std::optional<std::filesystem::path>()> executable;
  // Answers every approval still waiting for the user with no and closes its card; called when an
  // agent run ends, however it ended (nobody is left to wait for those answers).
  std::function<void()> withdraw_pending;
};

void install_agent_approvals(AgentApprovals approvals);
AgentApprovals agent_approvals();

// The listener endpoint of the installed record (none when nothing is installed).
std::optional<ApprovalServerEndpoint> approval_server_endpoint();
// The approval server's executable: the installed one, else this process's; none when unreadable.
std::optional<std::filesystem::path> approval_server_executable();
// The installed withdraw_pending, when there is one.
void withdraw_pending_approvals();

}  // namespace orvalo::agent_cli
