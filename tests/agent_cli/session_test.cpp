// The agent session memory: what is remembered, what a blank id does, what is logged.
#include "agent_cli/session.h"

#include <gtest/gtest.h>

#include "logging/log.h"

namespace orvalo::agent_cli {
namespace {

TEST(AgentSessionMemory, RemembersTheLastConversationAndLogsEachChangeOnce) {
  clear_agent_session();
  logging::LogCapture log;
  EXPECT_EQ(current_agent_session(), std::nullopt);
  set_agent_session(AgentCli::ClaudeCode, "  abc-123\n");
  set_agent_session(AgentCli::ClaudeCode, "abc-123");
  EXPECT_EQ(current_agent_session(), (AgentSession{"abc-123", AgentCli::ClaudeCode}));
  EXPECT_EQ(log.messages(logging::Level::Info), std::vector<std::string>{"agent_cli: Claude Code session abc-123"});

  for (auto blank : {"", "   ", "\t\n"}) set_agent_session(AgentCli::Codex, blank);
  EXPECT_EQ(current_agent_session(), (AgentSession{"abc-123", AgentCli::ClaudeCode})) << "a blank id keeps the session";

  set_agent_session(AgentCli::Codex, "abc-123");  // the same id from another agent is a change
  EXPECT_EQ(current_agent_session(), (AgentSession{"abc-123", AgentCli::Codex}));
  EXPECT_EQ(log.messages(logging::Level::Info).size(), 2u);
  EXPECT_EQ(log.messages(logging::Level::Info).back(), "agent_cli: Codex session abc-123");

  clear_agent_session();
  EXPECT_EQ(current_agent_session(), std::nullopt);
}

}  // namespace
}  // namespace orvalo::agent_cli
