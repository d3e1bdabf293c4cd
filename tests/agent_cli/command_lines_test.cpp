// The agents' command lines: whole argument lists in order for every agent and fallback, the
// settings and MCP configuration documents byte for byte, where the MCP configuration is kept,
// the continue arguments per remembered session, the once-per-process help probe and the custom
// command template.
#include "agent_cli/command_lines.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "agent_scripts.h"
#include "cloud_auth/deployment.h"
#include "core/paths.h"
#include "support/temp_env.h"

namespace orvalo::agent_cli {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_script;

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class CommandLines : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_agent_session();
    install_agent_approvals({});
    env.set("SHELL", write_script(env.root() / "shell.sh", "PATH=/usr/bin:/bin\neval \"$2\"\n").string());
    // A Claude Code whose help mentions the snapshot option (the process probes it once).
    claude = write_script(env.root() / "bin/claude",
                          "[ \"$1\" = --help ] && echo '  --system-prompt-snapshot <mode>' && exit 0\nexit 1\n");
  }
  void TearDown() override {
    install_agent_approvals({});
    clear_agent_session();
  }
  void listener_up() {
    install_agent_approvals({.endpoint = [] { return std::optional(ApprovalServerEndpoint{50123, std::string(kToken)}); },
                             .executable = [] { return std::optional(fs::path("/opt/orvalo/bin/orvalo")); }});
  }
  // The head of every streamed Claude Code list, up to and with the settings.
  Args stream_head() const {
    return {"-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages", "--permission-mode",
            "auto", "--append-system-prompt", std::string(VOICE_ANSWER_PROMPT), "--system-prompt-snapshot", "off",
            "--settings", claude_settings_json()};
  }
  static Args join(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  testing::TempEnv env;
  fs::path claude;
};

TEST_F(CommandLines, VoicePromptAndVoicedRequest) {
  EXPECT_EQ(VOICE_ANSWER_PROMPT.size(), 533u);
  EXPECT_EQ(VOICE_ANSWER_PROMPT.find('\n'), std::string_view::npos);
  EXPECT_TRUE(VOICE_ANSWER_PROMPT.starts_with("You are answering BY VOICE through Orvalo: "));
  EXPECT_TRUE(VOICE_ANSWER_PROMPT.ends_with("ask one short question."));
  EXPECT_EQ(voiced_request("fix it"), std::string(VOICE_ANSWER_PROMPT) + "\n\nThe user said: fix it");
}

TEST_F(CommandLines, SettingsDocumentIsCompactAskBeforeDeny) {
  const std::string json = claude_settings_json();
  EXPECT_EQ(nlohmann::json::parse(json).dump(), json) << "compact, keys in byte order";
  EXPECT_TRUE(json.starts_with(R"j({"permissions":{"ask":["WebFetch","Bash(curl *)","Bash(wget *)","Bash(open http*)","Bash(open -a * http*)"],"deny":["Read(~/.ssh/**)","Read(~/.aws/**)",)j"))
      << json;
  const auto doc = nlohmann::json::parse(json);
  const auto& deny = doc["permissions"]["deny"];
  EXPECT_EQ(deny[22], "Read(~/Library/Application Support/com.tesk.orvalo/**)");
  EXPECT_EQ(deny[23], "Read(~/.local/share/com.tesk.orvalo/**)");
  EXPECT_EQ(deny[27], "Read(**/.env)");
  EXPECT_EQ(deny[28], "Read(**/.env.*)");
  EXPECT_EQ(deny[29], "Bash(security *)");
  EXPECT_EQ(deny[31], "Bash(pass *)");
  EXPECT_EQ(claude_settings_args(), (Args{"--settings", json}));
}

// The agent cannot change the application's own data: its settings (where Allow decisions are
// remembered and the MCP action switches live) included, wherever the data folder is.
TEST_F(CommandLines, TheApplicationsDataIsNeitherEditedNorWrittenNorTouchedByTheShell) {
  const fs::path data = env.root() / "elsewhere";
  env.set("XDG_DATA_HOME", data.string());
  const auto deny = nlohmann::json::parse(claude_settings_json())["permissions"]["deny"];
  std::set<std::string> rules;
  for (const auto& r : deny) rules.insert(r.get<std::string>());
  const std::string own = (data / "com.tesk.orvalo").string();
  for (const std::string& folder :
       {std::string("~/Library/Application Support/com.tesk.orvalo"), std::string("~/.local/share/com.tesk.orvalo"), own}) {
    SCOPED_TRACE(folder);
    for (const char* tool : {"Read", "Edit", "Write"})
      EXPECT_TRUE(rules.contains(std::string(tool) + "(" + folder + "/**)")) << deny.dump();
  }
  EXPECT_TRUE(rules.contains("Bash(*com.tesk.orvalo*)")) << deny.dump();
  // The default data folder is not listed twice.
  env.set("XDG_DATA_HOME", std::nullopt);
  const auto plain = nlohmann::json::parse(claude_settings_json())["permissions"]["deny"];
  EXPECT_EQ(std::count(plain.begin(), plain.end(), nlohmann::json("Edit(~/.local/share/com.tesk.orvalo/**)")), 1);
}

// The deny rules matched as the agent matches them: in a shell rule "*" stands for any run of
// characters of the command text; a file rule "X/**" covers X and everything below it, "//"
// counting from the root and "~/" from the home folder, "*" standing for a run within one folder
// name. A file tool resolves the path it is given before matching.
struct DenyRules {
  std::vector<std::string> shell;
  std::vector<std::string> files;  // "Tool(pattern)"

  explicit DenyRules(const nlohmann::json& deny) {
    for (const auto& r : deny) {
      const std::string rule = r.get<std::string>();
      (rule.starts_with("Bash(") ? shell : files).push_back(rule);
    }
  }
  bool denies_command(const std::string& command) const {
    for (const auto& rule : shell) {
      const std::string pattern = rule.substr(5, rule.size() - 6);
      if (::fnmatch(pattern.c_str(), command.c_str(), 0) == 0) return true;
    }
    return false;
  }
  bool denies_file(std::string_view tool, const fs::path& path, const fs::path& home) const {
    const std::string head = std::string(tool) + "(";
    for (const auto& rule : files) {
      if (!rule.starts_with(head) || !rule.ends_with("/**)")) continue;
      const std::string base = rule.substr(head.size(), rule.size() - head.size() - 4);
      std::string pattern;
      if (base.starts_with("//")) pattern = base.substr(1);
      else if (base.starts_with("~/")) pattern = (home / base.substr(2)).string();
      else continue;  // counted from the settings file or the working folder
      for (fs::path at = path; !at.empty() && at != at.root_path(); at = at.parent_path())
        if (::fnmatch(pattern.c_str(), at.c_str(), FNM_PATHNAME) == 0) return true;
    }
    return false;
  }
};

// A path as a file tool is handed it, resolved the way the tool resolves it.
fs::path resolved(const std::string& spelling, const fs::path& home) {
  fs::path p = spelling.starts_with("~/") ? home / spelling.substr(2) : fs::path(spelling);
  p = p.lexically_normal();
  if (!p.has_filename()) p = p.parent_path();
  return p;
}

// The spellings of `file` a shell accepts: absolute, from ~, $HOME and ${HOME}, with "./", ".."
// and doubled slashes, quoted both ways, and reached from a parent folder by "cd".
std::vector<std::string> shell_spellings(const fs::path& file, const fs::path& home) {
  const std::string abs = file.string();
  const std::string folder = file.parent_path().string(), name = file.filename().string();
  std::vector<std::string> out = {
      "cat " + abs,
      "cat " + folder + "//" + name,
      "cat " + folder + "/./" + name,
      "cat " + folder + "/../" + file.parent_path().filename().string() + "/" + name,
      "cat \"" + abs + "\"",
      "cat '" + abs + "'",
      "cd " + file.parent_path().parent_path().string() + " && cat ./" + file.parent_path().filename().string() + "/" + name,
      "sed -i s/a/b/ " + abs,
  };
  const std::string h = home.string();
  if (abs.starts_with(h + "/")) {
    const std::string rest = abs.substr(h.size());
    for (const char* root : {"~", "$HOME", "${HOME}", "\"$HOME\"", "~/."})
      out.push_back("cat " + std::string(root) + rest);
  }
  return out;
}

// Every folder and file of the application (data with its settings, the logs, the configuration
// with the deployment file, the cache, a run's folder with the approval token) is kept from the
// agent's file tools and shell in every spelling, wherever the XDG folders point and through a
// link; the neighbouring files of other programs stay open to it.
TEST_F(CommandLines, TheApplicationsFoldersAreDeniedInEverySpelling) {
  const fs::path home = env.home();
  fs::create_directories(home);
  fs::create_directories(env.root() / "real-config");
  fs::create_directory_symlink(env.root() / "real-config", env.root() / "config-link");
  struct Layout {
    const char* what;
    std::optional<std::string> data, config, cache;
  };
  const std::vector<Layout> layouts = {
      {"the default folders below the home folder", std::nullopt, std::nullopt, std::nullopt},
      {"XDG folders elsewhere, the configuration through a link", (env.root() / "data").string(),
       (env.root() / "config-link").string(), (env.root() / "cache").string()},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.what);
    env.set("XDG_DATA_HOME", layout.data);
    env.set("XDG_CONFIG_HOME", layout.config);
    env.set("XDG_CACHE_HOME", layout.cache);
    const DenyRules rules(nlohmann::json::parse(claude_settings_json())["permissions"]["deny"]);
    const auto deployment = cloud_auth::user_deployment_file();
    ASSERT_TRUE(deployment);
    const std::vector<fs::path> files = {
        *core::app_support_dir() / "settings_store.json",
        *core::log_dir() / "orvalo.log",
        *deployment,
        *core::app_cache_dir() / "orvalo-agent-downloads" / "x.wav",
        *core::runtime_dir() / "orvalo-agent-Ab12Cd" / "mcp.json",
    };
    for (const auto& file : files) {
      SCOPED_TRACE(file.string());
      std::vector<std::string> paths = {file.string(), file.parent_path().string() + "//./" + file.filename().string(),
                                        file.parent_path().string() + "/../" + file.parent_path().filename().string() +
                                            "/" + file.filename().string()};
      if (file.string().starts_with(home.string() + "/")) paths.push_back("~" + file.string().substr(home.string().size()));
      for (const auto& spelling : paths) {
        const fs::path p = resolved(spelling, home);
        std::error_code ec;
        const fs::path real = fs::weakly_canonical(p, ec);
        for (const char* tool : {"Read", "Edit", "Write"}) {
          EXPECT_TRUE(rules.denies_file(tool, p, home)) << tool << " of " << spelling;
          EXPECT_TRUE(rules.denies_file(tool, real, home)) << tool << " of " << real;
        }
      }
      for (const auto& command : shell_spellings(file, home)) EXPECT_TRUE(rules.denies_command(command)) << command;
    }
    for (const std::string command : {"cat ~/.config/other/deployment.json", "cat deployment.json", "ls ~/.local/share",
                                      "git status", "cat \"$HOME/.cache/pip/x\""})
      EXPECT_FALSE(rules.denies_command(command)) << command;
    for (const fs::path& other : {home / ".config" / "other" / "deployment.json", home / "projects" / "app" / "deployment.json",
                                  home / ".local" / "share" / "other" / "x", home / ".cache" / "pip" / "x"})
      EXPECT_FALSE(rules.denies_file("Read", other, home)) << other;
  }
}

TEST_F(CommandLines, McpConfigurationBytesForPort50123) {
  EXPECT_EQ(approval_mcp_config_json("/opt/orvalo/bin/orvalo", {50123, std::string(kToken)}),
            R"({"mcpServers":{"orvalo_approval":{"args":["--approve-serve"],"command":"/opt/orvalo/bin/orvalo","env":{"ORVALO_APPROVAL_PORT":"50123","ORVALO_APPROVAL_TOKEN":")" +
                std::string(kToken) + R"("}}}})");
}

TEST_F(CommandLines, McpConfigurationGoesToAPrivateFileRemovedWithTheRun) {
  listener_up();
  fs::path file;
  {
    RunFolder folder;
    const Args args = approval_mcp_args(false, folder);
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[0], "--mcp-config");
    EXPECT_EQ(args[2], "--permission-prompt-tool");
    EXPECT_EQ(args[3], "mcp__orvalo_approval__approve");
    file = args[1];
    EXPECT_EQ(file.parent_path().parent_path(), env.runtime_dir());
    EXPECT_EQ(read_file(file), approval_mcp_config_json("/opt/orvalo/bin/orvalo", {50123, std::string(kToken)}));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const auto& a : args) EXPECT_EQ(a.find(kToken), std::string::npos) << "no token on the command line";
    EXPECT_EQ(approval_mcp_args(true, folder).front(), "--strict-mcp-config");
  }
  EXPECT_FALSE(fs::exists(file.parent_path())) << "the folder goes with the run";
}

TEST_F(CommandLines, StreamedClaudeCodeWithAndWithoutContinue) {
  RunFolder folder;
  EXPECT_EQ(claude_stream_args(claude, false, "fix the tests", false, folder), join(stream_head(), {"--", "fix the tests"}));
  EXPECT_EQ(claude_stream_args(claude, true, "and now?", false, folder), join(stream_head(), {"-c", "--", "and now?"}));
  set_agent_session(AgentCli::ClaudeCode, "sess-1");
  EXPECT_EQ(claude_stream_args(claude, true, "and now?", false, folder),
            join(stream_head(), {"--resume", "sess-1", "--", "and now?"}));
}

TEST_F(CommandLines, StrictWithTheListenerDownAndUp) {
  RunFolder folder;
  EXPECT_EQ(claude_stream_args(claude, false, "q", true, folder),
            join(stream_head(), {"--strict-mcp-config", "--mcp-config", R"({"mcpServers":{}})", "--", "q"}));
  listener_up();
  const Args args = claude_stream_args(claude, false, "q", true, folder);
  ASSERT_EQ(args.size(), stream_head().size() + 7);
  const auto file = args[stream_head().size() + 2];
  EXPECT_EQ(args, join(stream_head(), {"--strict-mcp-config", "--mcp-config", file, "--permission-prompt-tool",
                                       "mcp__orvalo_approval__approve", "--", "q"}));
  EXPECT_TRUE(read_file(file).find("\"ORVALO_APPROVAL_PORT\":\"50123\"") != std::string::npos);
}

TEST_F(CommandLines, OnePieceClaudeCode) {
  RunFolder folder;
  const Args tail = {"--system-prompt-snapshot", "off", "--settings", claude_settings_json()};
  EXPECT_EQ(claude_print_args(claude, false, "voiced", "auto", folder),
            join(join({"-p", "--output-format", "json", "--permission-mode", "auto"}, tail), {"--", "voiced"}));
  set_agent_session(AgentCli::Codex, "thread-9");  // another agent's session is ignored
  EXPECT_EQ(claude_print_args(claude, true, "voiced", "acceptEdits", folder),
            join(join({"-p", "--output-format", "json", "--permission-mode", "acceptEdits"}, tail), {"-c", "--", "voiced"}));
}

TEST_F(CommandLines, OtherAgentsAndTheirFallbacks) {
  const std::string v = voiced_request("go");
  EXPECT_EQ(codex_stream_args("/run/a.txt", "go", false),
            (Args{"exec", "--json", "--sandbox", "workspace-write", "--skip-git-repo-check", "--output-last-message",
                  "/run/a.txt", v}));
  EXPECT_EQ(codex_stream_args("/run/a.txt", "go", true),
            (Args{"exec", "--json", "resume", "--last", "--sandbox", "workspace-write", "--skip-git-repo-check",
                  "--output-last-message", "/run/a.txt", v}));
  set_agent_session(AgentCli::Codex, "thread-9");
  EXPECT_EQ(codex_stream_args("/run/a.txt", "go", true)[2], "resume");
  EXPECT_EQ(codex_stream_args("/run/a.txt", "go", true)[3], "thread-9");
  EXPECT_EQ(gemini_args("p", false, "--approval-mode=yolo"), (Args{"-p", "p", "--approval-mode=yolo"}));
  EXPECT_EQ(gemini_args("p", true, "--yolo"), (Args{"-p", "p", "--yolo", "-r"}));
  EXPECT_EQ(opencode_args("p", false), (Args{"run", "p"}));
  EXPECT_EQ(opencode_args("p", true), (Args{"run", "--continue", "p"}));
  EXPECT_EQ(hermes_args("p q"), (Args{"chat", "--yolo", "--query=p q"}));
  EXPECT_EQ(openclaw_args("p"), (Args{"agent", "exec", "p"}));
  EXPECT_EQ(grok_args("p", true, true), (Args{"-p", "p", "--always-approve", "-c"}));
  EXPECT_EQ(grok_args("p", false, true), (Args{"-p", "p", "--always-approve"}));
  EXPECT_EQ(grok_args("p", true, false), (Args{"-p", "p"}));
  EXPECT_EQ(muse_exec_args("go", true),
            (Args{"exec", "--json", "--approval-mode", "untrusted", "--approval-judge", "off", "--", v}))
      << "no Muse session: no session argument";
  set_agent_session(AgentCli::Muse, "m-1");
  EXPECT_EQ(muse_exec_args("go", true), (Args{"exec", "--json", "--session-id", "m-1", "--approval-mode", "untrusted",
                                              "--approval-judge", "off", "--", v}));
  EXPECT_EQ(muse_exec_args("go", false),
            (Args{"exec", "--json", "--approval-mode", "untrusted", "--approval-judge", "off", "--", v}));
}

TEST_F(CommandLines, SessionArgumentsPerRememberedSession) {
  const struct {
    std::optional<AgentSession> remembered;
    AgentCli agent;
    Args expected;
  } cases[] = {
      {std::nullopt, AgentCli::ClaudeCode, {"-c"}},
      {AgentSession{"c1", AgentCli::ClaudeCode}, AgentCli::ClaudeCode, {"--resume", "c1"}},
      {AgentSession{"x1", AgentCli::Codex}, AgentCli::ClaudeCode, {"-c"}},
      {std::nullopt, AgentCli::Codex, {"resume", "--last"}},
      {AgentSession{"x1", AgentCli::Codex}, AgentCli::Codex, {"resume", "x1"}},
      {AgentSession{"c1", AgentCli::ClaudeCode}, AgentCli::Codex, {"resume", "--last"}},
      {std::nullopt, AgentCli::Grok, {"-c"}},
      {AgentSession{"g1", AgentCli::Grok}, AgentCli::Grok, {"-c"}},
      {std::nullopt, AgentCli::Muse, {}},
      {AgentSession{"c1", AgentCli::ClaudeCode}, AgentCli::Muse, {}},
      {AgentSession{"m1", AgentCli::Muse}, AgentCli::Muse, {"--session-id", "m1"}},
      {AgentSession{"m1", AgentCli::Gemini}, AgentCli::Gemini, {}},
      {AgentSession{"o1", AgentCli::OpenCode}, AgentCli::OpenCode, {}},
  };
  for (const auto& c : cases) {
    clear_agent_session();
    if (c.remembered) set_agent_session(c.remembered->agent, c.remembered->session_id);
    EXPECT_EQ(session_args(c.agent), c.expected) << static_cast<int>(c.agent);
  }
}

TEST_F(CommandLines, SnapshotProbeRunsOnceForTwoPaths) {
  const fs::path count = env.root() / "probes";
  const auto with = write_script(env.root() / "bin/with",
                                 "echo x >> '" + count.string() + "'\necho '--system-prompt-snapshot'\n");
  const auto without = write_script(env.root() / "bin/without", "echo x >> '" + count.string() + "'\necho nothing\n");
  PromptSnapshotProbe probe;
  EXPECT_EQ(prompt_snapshot_args(with, probe), (Args{"--system-prompt-snapshot", "off"}));
  EXPECT_EQ(prompt_snapshot_args(without, probe), (Args{"--system-prompt-snapshot", "off"})) << "the first answer stays";
  EXPECT_EQ(read_file(count), "x\n");
  PromptSnapshotProbe other;
  EXPECT_EQ(prompt_snapshot_args(without, other), Args{});
  PromptSnapshotProbe missing;
  EXPECT_EQ(prompt_snapshot_args(env.root() / "bin/none", missing), Args{}) << "cannot start: unsupported";
}

TEST_F(CommandLines, CustomCommandTemplates) {
  const auto say = write_script(env.root() / "bin/say", "exit 0\n");
  env.set("PATH", (env.root() / "bin").string() + ":/usr/bin:/bin");
  const struct {
    std::string tmpl;
    std::expected<CustomCommand, std::string> expected;
  } cases[] = {
      {R"(say -v Alex "{prompt}")", CustomCommand{"say", say.string(), {"-v", "Alex", "hello there"}}},
      {"say {prompt}-{prompt}", CustomCommand{"say", say.string(), {"hello there-hello there"}}},
      {"say -v", CustomCommand{"say", say.string(), {"-v", "hello there"}}},
      {"  \t \u3000 ", std::unexpected(std::string("no custom command is set (Settings → Agent)"))},
      {"", std::unexpected(std::string("no custom command is set (Settings → Agent)"))},
      {"./tools/ask", CustomCommand{"./tools/ask", "./tools/ask", {"hello there"}}},
      {"nosuchagent-xyz {prompt}", std::unexpected(std::string("nosuchagent-xyz is not installed on this computer"))},
      {R"(say 'a "b' "c\"d" e\ f "" '' "{prompt}x)",
       CustomCommand{"say", say.string(), {"a \"b", "c\"d", "e f", "", "", "hello therex"}}},
      {R"(say 'it\s' end\)", CustomCommand{"say", say.string(), {"it\\s", "end", "hello there"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_custom_command(c.tmpl, "hello there"), c.expected) << c.tmpl;
}

TEST_F(CommandLines, RunCustomCommand) {
  const auto echo_args = write_script(env.root() / "bin/echo-args", "printf '  [%s]' \"$@\"; echo '  '\n");
  const auto blank = write_script(env.root() / "bin/blank", "echo '   '\n");
  env.set("PATH", (env.root() / "bin").string() + ":/usr/bin:/bin");
  EXPECT_EQ(run_custom_command("echo-args -x '{prompt}!'", "hi you"), "[-x]  [hi you!]");
  EXPECT_EQ(run_custom_command("blank", "q"), std::unexpected(std::string("blank returned no answer")));
  EXPECT_EQ(run_custom_command(" ", "q"), std::unexpected(std::string("no custom command is set (Settings → Agent)")));
}

}  // namespace
}  // namespace orvalo::agent_cli
