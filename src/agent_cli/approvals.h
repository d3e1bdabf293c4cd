// What the coding-agent runner needs of the running application's approvals, handed in at
// start-up: the approval listener's endpoint (for Claude Code's permission-prompt server), the
// overlay's permission prompt (opened without waiting: the answer calls back, so an unanswered
// prompt holds no thread), and the remembered approvals. Until something is installed there is
// no listener and no prompt (a Muse approval is then denied, Claude Code runs without the
// approval server).
//
//   agent_cli::install_agent_approvals({.endpoint = [] { ... }, .ask = ...});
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

// What an agent asks to do, for the card's kind and title.
enum class ApprovalSubject { Command, File, Host, Other };

// One question for the user: `primary` the short subject, `secondary` the whole request (the
// command line, the path, the host), shown whole on the card.
struct ApprovalQuestion {
  ApprovalSubject subject = ApprovalSubject::Other;
  std::string primary;
  std::string secondary;
  bool can_be_remembered = false;  // an Allow will be remembered
  bool operator==(const ApprovalQuestion&) const = default;
};

// The user's answer, called once on a thread of the prompt's (never the asker's): false on Deny,
// on time-out and when the question is withdrawn.
using ApprovalAnswer = std::function<void(bool allowed)>;
// Withdraws the question: it is answered false and its card closed; after the answer, nothing.
using WithdrawApproval = std::function<void()>;

struct AgentApprovals {
  // The listener's port and token once it listens; empty or none: not up.
  std::function<std::optional<ApprovalServerEndpoint>()> endpoint;
  // Opens the overlay's prompt for `question` and returns at once; empty: the application has no
  // window to ask in.
  std::function<WithdrawApproval(const ApprovalQuestion& question, ApprovalAnswer answer)> ask;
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
