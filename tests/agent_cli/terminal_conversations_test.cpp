// The three terminal jobs over a fake system: which programs are installed, what their help
// mentions, the remembered session, and the launch requests handed to the terminal launcher.
#include "agent_cli/terminal_conversations.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace orvalo::agent_cli {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Every callback from env() captures this object by pointer, so it must outlive the environment
// and stay where it is. The callbacks read the fields when called, not when env() is built.
struct FakeSystem {
  std::set<std::string> installed;
  std::string help;  // what every program's --help prints
  std::optional<AgentSession> session;
  std::vector<LaunchRequest> opened;
  // One entry for each help probe, as the program's file name, a space and the text looked for.
  std::vector<std::string> probed;

  ConversationEnvironment env() {
    ConversationEnvironment e;
    e.find_program = [this](std::string_view name) -> std::optional<fs::path> {
      if (!installed.contains(std::string(name))) return std::nullopt;
      // The path is only composed; nothing has to exist on disk.
      return fs::path("/opt/agents") / name;
    };
    e.help_mentions = [this](const fs::path& program, std::string_view text) {
      probed.push_back(program.filename().string() + " " + std::string(text));
      // A plain substring search, so quotes in the probed text must appear in the help as well.
      return help.find(text) != std::string::npos;
    };
    // Opening always succeeds here; tests look at the recorded request instead.
    e.open = [this](const LaunchRequest& r) -> std::expected<void, std::string> {
      opened.push_back(r);
      return {};
    };
    e.current_session = [this] { return session; };
    // These marker strings stand where the real arguments would go, so the tests can check their
    // position without depending on their content. The session marker carries the agent's enum
    // number, 0 for Claude Code in the expected lines.
    e.claude_extra_args = [](const fs::path& program) { return Args{"<extra for " + program.filename().string() + ">"}; };
    e.session_args = [](AgentCli agent) { return Args{"<session " + std::to_string(static_cast<int>(agent)) + ">"}; };
    e.custom_command = [](std::string_view t, std::string_view prompt) -> std::expected<LaunchRequest, std::string> {
      // An empty template takes the place of a command that was never configured. Otherwise the
      // template becomes the program name and title, and the prompt its single argument.
      if (t.empty()) return std::unexpected(std::string("no custom command set"));
      return LaunchRequest{"/usr/bin/" + std::string(t), {std::string(prompt)}, {}, std::string(t)};
    };
    return e;
  }
};

// The leading dash could be read as an option. Each expected line therefore puts the message after
// "--", joins it to its option, or passes it as the value right after one. The apostrophe shows
// that no quoting happens at this stage.
const std::string kMessage = "-fix it's broken";

TEST(TerminalConversations, InteractiveArgumentsForEveryAgent) {
  // The help text decides between two argument sets. Claude Code gets "auto" only when the help
  // contains the word in double quotes, so the second row, with a bare auto, falls back to
  // "acceptEdits". Codex gets "--approve-for-me" when its help names it, and the sandbox options
  // otherwise.
  struct Case {
    AgentCli agent;
    // Not every agent acts on this: among the rows, Claude Code adds the session arguments and
    // OpenCode adds "--continue", while Codex, Gemini, Hermes, Grok and Muse show no argument for
    // it.
    bool continuing;
    std::string help;
    std::string program;
    Args args;
    // Variables to remove from the agent's environment; only Hermes has one.
    std::vector<std::string> unset;
  } cases[] = {
      {AgentCli::ClaudeCode, false, R"(--permission-mode <"auto"|"acceptEdits">)", "claude",
       {"--permission-mode", "auto", "<extra for claude>", "--", kMessage}, {}},
      {AgentCli::ClaudeCode, true, "--permission-mode auto", "claude",
       {"--permission-mode", "acceptEdits", "<extra for claude>", "<session 0>", "--", kMessage}, {}},
      {AgentCli::Codex, false, "--approve-for-me", "codex", {"--approve-for-me", "--", kMessage}, {}},
      {AgentCli::Codex, true, "", "codex", {"--sandbox", "workspace-write", "-a", "on-request", "--", kMessage}, {}},
      {AgentCli::Gemini, true, "", "gemini", {"--yolo", "-i", kMessage}, {}},
      {AgentCli::OpenCode, false, "", "opencode", {"--auto", "--prompt", kMessage}, {}},
      {AgentCli::OpenCode, true, "", "opencode", {"--auto", "--continue", "--prompt", kMessage}, {}},
      {AgentCli::Hermes, true, "", "hermes", {"chat", "--yolo", "--tui", "--query=" + kMessage}, {"HERMES_SESSION_SOURCE"}},
      {AgentCli::OpenClaw, false, "", "openclaw", {"tui", "--message", kMessage}, {}},
      {AgentCli::Grok, true, "", "grok", {"--permission-mode", "bypassPermissions", "--", kMessage}, {}},
      {AgentCli::Muse, true, "", "muse", {"--approval-mode", "untrusted", "--approval-judge", "off", "--", kMessage}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + (c.continuing ? " continuing" : ""));
    // A new system for each row, so that `opened` holds this row's request alone and index 0 is
    // the right one.
    FakeSystem sys;
    sys.installed = {"claude", "codex", "gemini", "opencode", "hermes", "openclaw", "grok", "muse"};
    sys.help = c.help;
    ASSERT_TRUE(open_interactive_agent(sys.env(), c.agent, kMessage, c.continuing));
    ASSERT_EQ(sys.opened.size(), 1u);
    EXPECT_EQ(sys.opened[0].program, fs::path("/opt/agents") / c.program);
    EXPECT_EQ(sys.opened[0].args, c.args);
    EXPECT_EQ(sys.opened[0].unset, c.unset);
    // The plain display name; reopening a conversation adds a suffix to it, as tested below.
    EXPECT_EQ(sys.opened[0].title, live_agent::agent_info(c.agent).display_name);
  }
}

TEST(TerminalConversations, OpenClawPrefersTheOmarchyLauncherOnlyWhenOpenClawIsInstalled) {
  FakeSystem sys;
  // With both present the launcher wins, and it takes "--tui" as an option where openclaw itself
  // takes "tui" as a subcommand. The title still names the agent.
  sys.installed = {"openclaw", "omarchy-launch-openclaw"};
  ASSERT_TRUE(open_interactive_agent(sys.env(), AgentCli::OpenClaw, "hi", false));
  EXPECT_EQ(sys.opened.at(0).program, fs::path("/opt/agents/omarchy-launch-openclaw"));
  EXPECT_EQ(sys.opened.at(0).args, (Args{"--tui", "--message", "hi"}));
  EXPECT_EQ(sys.opened.at(0).title, "OpenClaw");

  // The launcher alone is not enough: the check for openclaw itself comes first and fails before
  // anything is opened.
  FakeSystem only_launcher;
  only_launcher.installed = {"omarchy-launch-openclaw"};
  auto r = open_interactive_agent(only_launcher.env(), AgentCli::OpenClaw, "hi", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "OpenClaw is not installed on this computer");
  EXPECT_TRUE(only_launcher.opened.empty());
}

TEST(TerminalConversations, ReopenChecksInOrderAndBuildsTheResumeLine) {
  // The rows fix the order of the checks. A missing session is reported even though claude is
  // installed. Gemini without its program is reported as not installed, and only with the program
  // present as unable to reopen, so the installation check precedes the one for resuming.
  struct Case {
    std::optional<AgentSession> session;
    std::set<std::string> installed;
    std::string help;
    std::string error;  // empty: opened
    // The place of the resume part differs by agent: Claude Code has "--resume" before its extra
    // arguments, Codex has "resume" as its first argument, and Muse has it after the approval
    // options.
    Args args;
  } cases[] = {
      {std::nullopt, {"claude"}, "", "There is no conversation to open yet.", {}},
      {AgentSession{"s1", AgentCli::Gemini}, {"gemini"}, "", "Gemini CLI cannot reopen a conversation by id", {}},
      {AgentSession{"s1", AgentCli::Gemini}, {}, "", "Gemini CLI is not installed on this computer", {}},
      {AgentSession{"s1", AgentCli::Grok}, {"grok"}, "", "Grok cannot reopen a conversation by id", {}},
      {AgentSession{"s1", AgentCli::Codex}, {}, "", "Codex is not installed on this computer", {}},
      {AgentSession{"s1", AgentCli::ClaudeCode}, {"claude"}, "", "",
       {"--permission-mode", "acceptEdits", "--resume", "s1", "<extra for claude>"}},
      {AgentSession{"s2", AgentCli::ClaudeCode}, {"claude"}, "\"auto\"", "",
       {"--permission-mode", "auto", "--resume", "s2", "<extra for claude>"}},
      {AgentSession{"t9", AgentCli::Codex}, {"codex"}, "", "", {"resume", "t9"}},
      {AgentSession{"m3", AgentCli::Muse}, {"muse"}, "", "",
       {"--approval-mode", "untrusted", "--approval-judge", "off", "resume", "m3"}},
  };
  for (const auto& c : cases) {
    FakeSystem sys;
    sys.session = c.session;
    sys.installed = c.installed;
    sys.help = c.help;
    auto r = reopen_last_conversation(sys.env());
    const std::string label = c.session ? c.session->session_id : "none";
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << label;
      EXPECT_EQ(r.error(), c.error);
      // A refused request must not reach the terminal launcher.
      EXPECT_TRUE(sys.opened.empty());
      continue;
    }
    ASSERT_TRUE(r) << label << ": " << r.error();
    ASSERT_EQ(sys.opened.size(), 1u);
    EXPECT_EQ(sys.opened[0].args, c.args) << label;
    EXPECT_TRUE(sys.opened[0].unset.empty());
    EXPECT_EQ(sys.opened[0].title, live_agent::agent_info(c.session->agent).display_name + std::string(" — Orvalo"));
  }
  // The permission probe asks Claude Code's own help, found on the search list.
  FakeSystem sys;
  sys.session = AgentSession{"s1", AgentCli::ClaudeCode};
  sys.installed = {"claude"};
  ASSERT_TRUE(reopen_last_conversation(sys.env()));
  // The whole list is compared, so the help is asked exactly once, and the probed text includes
  // the double quotes.
  EXPECT_EQ(sys.probed, (std::vector<std::string>{"claude \"auto\""}));
  // Joins both halves: the title built by reopening ends in "— Orvalo", and the script puts
  // "Orvalo · " in front of it.
  EXPECT_EQ(launcher_script(sys.opened.at(0), "/p", "/w").find("printf '\\033]0;%s\\007' 'Orvalo · Claude Code — Orvalo'\n") !=
                std::string::npos,
            true);
}

TEST(TerminalConversations, CustomCommand) {
  FakeSystem sys;
  ASSERT_TRUE(open_custom_agent_in_terminal(sys.env(), "aider", "fix it"));
  ASSERT_EQ(sys.opened.size(), 1u);
  EXPECT_EQ(sys.opened[0].program, fs::path("/usr/bin/aider"));
  EXPECT_EQ(sys.opened[0].args, (Args{"fix it"}));
  EXPECT_EQ(sys.opened[0].title, "aider");
  // The error from building the command reaches the caller unchanged.
  auto r = open_custom_agent_in_terminal(sys.env(), "", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no custom command set");
}

}  // namespace
}  // namespace orvalo::agent_cli
