// The three jobs that hand an agent conversation to the user in a terminal window: an agent
// started interactively with a first message, the user's own agent command, and the conversation
// remembered from the last agent turn reopened by its id. Each builds the agent's command line and
// goes through open_in_terminal.
//
//   if (auto opened = agent_cli::reopen_last_conversation(); !opened) say(opened.error());
//
// Blocking (the help probe, the terminal's start); run on a blocking pool. Safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_cli/session.h"
#include "agent_cli/terminal_launcher.h"

namespace orvalo::agent_cli {

// What the jobs ask of the system, as seams.
struct ConversationEnvironment {
  // The program on the agent search list.
  std::function<std::optional<std::filesystem::path>(std::string_view name)> find_program;
  // `program --help` mentions the text.
  std::function<bool(const std::filesystem::path& program, std::string_view text)> help_mentions;
  std::function<std::expected<void, std::string>(const LaunchRequest&)> open;
  std::function<std::optional<AgentSession>()> current_session;
  // Claude Code's extra arguments and the custom command line (the agent command lines).
  std::function<std::vector<std::string>(const std::filesystem::path& program)> claude_extra_args;
  std::function<std::vector<std::string>(AgentCli)> session_args;
  std::function<std::expected<LaunchRequest, std::string>(std::string_view command_template, std::string_view prompt)>
      custom_command;
};

// The search list, the help probe, open_in_terminal, the session memory and the command lines.
ConversationEnvironment system_conversation_environment();

// "auto" when Claude Code's help holds it in double quotes, else "acceptEdits".
std::string claude_permission_mode(const ConversationEnvironment& env, const std::filesystem::path& program);

// Errors: "{} is not installed on this computer" (display name), the launcher's.
std::expected<void, std::string> open_interactive_agent(const ConversationEnvironment& env, AgentCli agent,
                                                        std::string_view first_message, bool continue_previous);
std::expected<void, std::string> open_interactive_agent(AgentCli agent, std::string_view first_message,
                                                        bool continue_previous);

// The custom command line's own errors, or the launcher's.
std::expected<void, std::string> open_custom_agent_in_terminal(const ConversationEnvironment& env,
                                                               std::string_view command_template, std::string_view prompt);
std::expected<void, std::string> open_custom_agent_in_terminal(std::string_view command_template, std::string_view prompt);

// Checked in this order: "There is no conversation to open yet.", "{} is not installed on this
// computer", "{} cannot reopen a conversation by id"; then the launcher's errors.
std::expected<void, std::string> reopen_last_conversation(const ConversationEnvironment& env);
std::expected<void, std::string> reopen_last_conversation();

}  // namespace orvalo::agent_cli
