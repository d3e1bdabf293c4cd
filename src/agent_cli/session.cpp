/*
 * Keeps one process-wide value behind one mutex; writers replace it whole and readers get a copy,
 * so no reference to it leaves the lock.
 */
#include "agent_cli/session.h"

#include <mutex>

#include "core/unicode.h"
#include "logging/log.h"

namespace orvalo::agent_cli {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::agent_cli";

std::mutex g_mutex;
std::optional<AgentSession> g_session;  // guarded by g_mutex

}  // namespace

void set_agent_session(AgentCli agent, std::string_view id) {
  const auto trimmed = core::unicode_trim(id);
  if (trimmed.empty()) return;
  AgentSession fresh{std::string(trimmed), agent};
  bool changed = false;
  {
    std::lock_guard lock(g_mutex);
    // Compared and replaced under one lock, so the decision to log matches the value replaced; the
    // logging itself waits until the lock is released.
    changed = g_session != fresh;
    g_session = fresh;
  }
  if (changed) logging::info(kTarget, "agent_cli: {} session {}", live_agent::agent_info(agent).display_name, fresh.session_id);
}

std::optional<AgentSession> current_agent_session() {
  std::lock_guard lock(g_mutex);
  return g_session;
}

void clear_agent_session() {
  std::lock_guard lock(g_mutex);
  g_session.reset();
}

}  // namespace orvalo::agent_cli
