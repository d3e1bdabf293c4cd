#include "agent_cli/approvals.h"

#include <mutex>
#include <system_error>

namespace orvalo::agent_cli {
namespace {

std::mutex& approvals_mutex() {
  static std::mutex m;
  return m;
}
AgentApprovals& installed() {
  static AgentApprovals a;
  return a;
}

}  // namespace

void install_agent_approvals(AgentApprovals approvals) {
  std::lock_guard lock(approvals_mutex());
  installed() = std::move(approvals);
}

AgentApprovals agent_approvals() {
  std::lock_guard lock(approvals_mutex());
  return installed();
}

std::optional<ApprovalServerEndpoint> approval_server_endpoint() {
  auto a = agent_approvals();
  if (!a.endpoint) return std::nullopt;
  return a.endpoint();
}

std::optional<std::filesystem::path> approval_server_executable() {
  auto a = agent_approvals();
  if (a.executable) return a.executable();
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return std::nullopt;
  return self;
}

void withdraw_pending_approvals() {
  auto a = agent_approvals();
  if (a.withdraw_pending) a.withdraw_pending();
}

}  // namespace orvalo::agent_cli
