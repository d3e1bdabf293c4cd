/*
 * Opens an agent in a terminal, either with a first message, from a custom command template, or to
 * resume the remembered session. Each route obtains a program, builds a LaunchRequest with
 * arguments in that agent's own syntax, and passes it to env.open, whose result is returned;
 * errors found earlier return before anything is opened. Program lookup, help probes and session
 * access go through the functions in ConversationEnvironment, so a caller can supply others, while
 * the overloads without that parameter build the system one for each call.
 */
#include "agent_cli/terminal_conversations.h"

#include <fmt/format.h>

#include "agent_cli/command_lines.h"
#include "agent_cli/search_path.h"
#include "live_agent/live_agent.h"

namespace orvalo::agent_cli {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kOmarchyOpenClaw = "omarchy-launch-openclaw";

std::string not_installed(AgentCli agent) {
  return fmt::format("{} is not installed on this computer", live_agent::agent_info(agent).display_name);
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more) { to.insert(to.end(), more.begin(), more.end()); }

}  // namespace

std::string claude_permission_mode(const ConversationEnvironment& env, const fs::path& program) {
  // The quotes are part of the text searched for, so words such as "automatic" in the help do not
  // match. A system probe that cannot start or times out also counts as no, which gives
  // acceptEdits.
  return env.help_mentions(program, "\"auto\"") ? "auto" : "acceptEdits";
}

std::expected<void, std::string> open_interactive_agent(const ConversationEnvironment& env, AgentCli agent,
                                                        std::string_view first_message, bool continue_previous) {
  const auto& info = live_agent::agent_info(agent);
  const auto program = env.find_program(info.program);
  if (!program) return std::unexpected(not_installed(agent));
  const std::string message(first_message);
  LaunchRequest request{*program, {}, {}, info.display_name};
  auto& args = request.args;
  switch (agent) {
    case AgentCli::ClaudeCode:
      args = {"--permission-mode", claude_permission_mode(env, *program)};
      append(args, env.claude_extra_args(*program));
      if (continue_previous) append(args, env.session_args(AgentCli::ClaudeCode));
      // "--" ends the options, so a message such as "-v fails" is taken as text. Options therefore
      // have to be appended before it.
      append(args, {"--", message});
      break;
    case AgentCli::Codex:
      // Passed only when the help mentions it; otherwise the sandbox and approval settings are
      // spelled out one by one.
      if (env.help_mentions(*program, "--approve-for-me"))
        args = {"--approve-for-me"};
      else
        args = {"--sandbox", "workspace-write", "-a", "on-request"};
      append(args, {"--", message});
      break;
    case AgentCli::Gemini: args = {"--yolo", "-i", message}; break;
    case AgentCli::OpenCode:
      args = {"--auto"};
      // Only Claude Code and OpenCode act on continue_previous; for the other agents it has no
      // effect.
      if (continue_previous) args.push_back("--continue");
      append(args, {"--prompt", message});
      break;
    case AgentCli::Hermes:
      // Joined to its option in one argument, the message cannot be taken for an option when it
      // starts with a dash.
      args = {"chat", "--yolo", "--tui", "--query=" + message};
      request.unset = {"HERMES_SESSION_SOURCE"};
      break;
    case AgentCli::OpenClaw:
      if (auto launcher = env.find_program(kOmarchyOpenClaw)) {
        // The launcher gets --tui as an option, while the agent's own program gets tui as a
        // subcommand.
        request.program = *launcher;
        args = {"--tui", "--message", message};
      } else {
        args = {"tui", "--message", message};
      }
      break;
    case AgentCli::Grok: args = {"--permission-mode", "bypassPermissions", "--", message}; break;
    case AgentCli::Muse:
      args = muse_approval_args();
      append(args, {"--", message});
      break;
  }
  return env.open(request);
}

std::expected<void, std::string> open_custom_agent_in_terminal(const ConversationEnvironment& env,
                                                               std::string_view command_template, std::string_view prompt) {
  auto request = env.custom_command(command_template, prompt);
  if (!request) return std::unexpected(request.error());
  return env.open(*request);
}

std::expected<void, std::string> reopen_last_conversation(const ConversationEnvironment& env) {
  const auto session = env.current_session();
  if (!session) return std::unexpected(std::string("There is no conversation to open yet."));
  const auto& info = live_agent::agent_info(session->agent);
  const auto program = env.find_program(info.program);
  if (!program) return std::unexpected(not_installed(session->agent));
  LaunchRequest request{*program, {}, {}, fmt::format("{} — Orvalo", info.display_name)};
  const std::string& id = session->session_id;
  switch (session->agent) {
    case AgentCli::ClaudeCode:
      request.args = {"--permission-mode", claude_permission_mode(env, *program), "--resume", id};
      append(request.args, env.claude_extra_args(*program));
      break;
    case AgentCli::Codex: request.args = {"resume", id}; break;
    case AgentCli::Muse:
      request.args = muse_approval_args();
      append(request.args, {"resume", id});
      break;
    // The three kinds above are those whose stream readers record a session id; another kind is
    // refused before a window opens.
    default: return std::unexpected(fmt::format("{} cannot reopen a conversation by id", info.display_name));
  }
  return env.open(request);
}

ConversationEnvironment system_conversation_environment() {
  ConversationEnvironment env;
  // The folders are searched anew at each lookup, so a program installed meanwhile is found
  // without a restart; the first lookup may wait for the login shell.
  env.find_program = [](std::string_view name) { return find_binary_in_dirs(agent_search_dirs(), name); };
  env.help_mentions = [](const fs::path& program, std::string_view text) { return cli_help_mentions(program, text); };
  env.open = [](const LaunchRequest& request) { return open_in_terminal(request); };
  env.current_session = [] { return current_agent_session(); };
  env.claude_extra_args = [](const fs::path& program) {
    Args args = prompt_snapshot_args(program);
    append(args, claude_settings_args());
    return args;
  };
  env.session_args = [](AgentCli agent) { return session_args(agent); };
  // The return type is written out because the two return statements have different types, from
  // which a lambda cannot deduce one.
  env.custom_command = [](std::string_view command_template,
                          std::string_view prompt) -> std::expected<LaunchRequest, std::string> {
    auto custom = parse_custom_command(command_template, prompt);
    if (!custom) return std::unexpected(custom.error());
    return LaunchRequest{custom->path, custom->args, {}, custom->name};
  };
  return env;
}

std::expected<void, std::string> open_interactive_agent(AgentCli agent, std::string_view first_message,
                                                        bool continue_previous) {
  return open_interactive_agent(system_conversation_environment(), agent, first_message, continue_previous);
}
std::expected<void, std::string> open_custom_agent_in_terminal(std::string_view command_template, std::string_view prompt) {
  return open_custom_agent_in_terminal(system_conversation_environment(), command_template, prompt);
}
std::expected<void, std::string> reopen_last_conversation() {
  return reopen_last_conversation(system_conversation_environment());
}

}  // namespace orvalo::agent_cli
