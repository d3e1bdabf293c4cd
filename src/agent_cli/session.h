// The agent session memory: the last agent conversation (its id and the agent kind that reported
// it), so that a follow-up request can continue it. Filled by the stream readers and the muse
// serve session, read by the command lines and the terminal launcher, cleared by the agent turn
// and Quick Ask. Lives for the process; never written to disk.
//
//   agent_cli::set_agent_session(live_agent::AgentCli::Codex, thread_id);
//   if (auto s = agent_cli::current_agent_session(); s && s->agent == kind) resume(s->session_id);
//
// One lock, held only to copy or replace the value; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "live_agent/live_agent.h"

namespace orvalo::agent_cli {

using live_agent::AgentCli;

struct AgentSession {
  std::string session_id;  // trimmed, never blank
  AgentCli agent{};
  bool operator==(const AgentSession&) const = default;
};

// Remembers the conversation `id` (trimmed) of `agent`; a blank id changes nothing. A change is
// logged "agent_cli: {display name} session {id}".
void set_agent_session(AgentCli agent, std::string_view id);
// A copy of the remembered session, or none.
std::optional<AgentSession> current_agent_session();
// Forgets it.
void clear_agent_session();

}  // namespace orvalo::agent_cli
