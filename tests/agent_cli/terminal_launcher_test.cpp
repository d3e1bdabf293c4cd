// The terminal launcher: the script's text, the terminal's command line, and a whole launch
// through a recording terminal program that runs the script the way a terminal would.
#include "agent_cli/terminal_launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/paths.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::agent_cli {
namespace {

namespace fs = std::filesystem;

TEST(TerminalLauncher, ScriptText) {
  // One request covers the hard parts: an apostrophe in an argument and in the folder, a dash
  // inside a value, and a variable to unset.
  LaunchRequest hermes{"/home/me/bin/hermes", {"chat", "--query=it's -done"}, {"HERMES_SESSION_SOURCE"}, "Hermes"};
  // The order of the script matters. A failed cd stops it before the agent can run in the wrong
  // folder. The script deletes itself before exec, because exec replaces the shell and no later
  // line would run. An apostrophe closes the quoted string, is written escaped, and opens it
  // again, so o'brien becomes 'o'\''brien'.
  EXPECT_EQ(launcher_script(hermes, "/home/me/bin:/usr/bin", "/home/me/Work/o'brien"),
            "#!/bin/sh\n"
            "export PATH='/home/me/bin:/usr/bin'\n"
            "unset HERMES_SESSION_SOURCE\n"
            "cd '/home/me/Work/o'\\''brien' || exit 1\n"
            "printf '\\033]0;%s\\007' 'Orvalo · Hermes'\n"
            "rm -f \"$0\"\n"
            "exec '/home/me/bin/hermes' 'chat' '--query=it'\\''s -done'\n");
  LaunchRequest claude{"/usr/bin/claude", {"--resume", "abc", "--", "-x"}, {}, "Claude Code — Orvalo"};
  const auto text = launcher_script(claude, "/usr/bin", "/w");
  // With no variables to drop, the unset line is left out entirely.
  EXPECT_EQ(text.find("unset"), std::string::npos);
  EXPECT_NE(text.find("'Orvalo · Claude Code — Orvalo'\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("exec '/usr/bin/claude' '--resume' 'abc' '--' '-x'\n"));
  EXPECT_EQ(shell_quote(""), "''");
  // Each of the two apostrophes becomes the four characters '\'' and one quote is added at either
  // end, ten characters in all.
  EXPECT_EQ(shell_quote("''"), "''\\'''\\'''");
}

TEST(TerminalLauncher, TerminalChoiceAndArguments) {
  // Builds a lookup that owns a copy of its list, so it stays valid after the vector passed in is
  // gone.
  const auto finder = [](std::vector<std::string> installed) {
    return [installed](std::string_view name) -> std::optional<std::string> {
      for (const auto& i : installed)
        if (i == name) return "/usr/bin/" + i;
      return std::nullopt;
    };
  };
  // A configured terminal is used as written, even when the lookup does not know it.
  EXPECT_EQ(choose_terminal("kitty", finder({"xterm"})), "kitty");
  // An empty setting counts as none. The choice follows the function's own preference and not the
  // order of the list here: konsole beats xterm although xterm comes first.
  EXPECT_EQ(choose_terminal(std::string(), finder({"xterm", "konsole"})), "/usr/bin/konsole");
  EXPECT_EQ(choose_terminal(std::nullopt, finder({"xterm", "x-terminal-emulator"})), "/usr/bin/x-terminal-emulator");
  EXPECT_EQ(choose_terminal(std::nullopt, finder({"xterm", "xfce4-terminal", "gnome-terminal"})), "/usr/bin/gnome-terminal");
  // With no candidate found, the caller gets nullopt and no guessed name.
  EXPECT_EQ(choose_terminal(std::nullopt, finder({})), std::nullopt);

  const fs::path script = "/run/user/1/orvalo-agent-1-2.command";
  // The option before the script depends on the terminal's file name, with or without a folder:
  // "--" for gnome-terminal, "-x" for xfce4-terminal and "-e" for the others.
  struct Case {
    std::string terminal;
    std::vector<std::string> argv;
  } cases[] = {
      {"/usr/bin/gnome-terminal", {"/usr/bin/gnome-terminal", "--", script}},
      {"xfce4-terminal", {"xfce4-terminal", "-x", script}},
      {"/usr/bin/konsole", {"/usr/bin/konsole", "-e", script}},
      {"xterm", {"xterm", "-e", script}},
      {"/usr/bin/x-terminal-emulator", {"/usr/bin/x-terminal-emulator", "-e", script}},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_command(c.terminal, script), c.argv) << c.terminal;
}

class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = core::runtime_dir().value();
    // The terminal: records its arguments and the launcher's mode, then runs the launcher.
    terminal_ = env_.root() / "bin" / "recording-terminal";
    // An unknown terminal name gets "-e", so the launcher is the second argument. Its mode has to
    // be read before it runs, because the launcher deletes itself.
    testing::write_file(terminal_, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (env_.root() / "terminal-args").string() +
                                       "'\nstat -c %a \"$2\" > '" + (env_.root() / "mode").string() +
                                       "'\nexec /bin/sh \"$2\"\n");
    fs::permissions(terminal_, fs::perms::owner_all);
    // The agent: records its arguments, its folder and whether a variable reached it.
    agent_ = env_.root() / "bin" / "agent";
    // The form ${DROP_ME-unset} prints "unset" only when the variable does not exist; an empty
    // variable would print nothing, so the two can be told apart.
    testing::write_file(agent_, "#!/bin/sh\n{ printf '%s\\n' \"$@\"; pwd; echo \"var=${DROP_ME-unset}\"; } > '" +
                                    (env_.root() / "agent-out").string() + "'\n");
    fs::permissions(agent_, fs::perms::owner_all);
    fs::create_directories(env_.root() / "project");
  }
  // Filters by the launcher prefix, so other entries in the runtime folder do not affect the
  // counts.
  std::vector<fs::path> launchers() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(runtime_))
      if (e.path().filename().string().starts_with("orvalo-agent-")) out.push_back(e.path());
    return out;
  }
  TerminalOptions options(std::string terminal) const {
    TerminalOptions o;
    o.terminal = std::move(terminal);
    o.path_value = "/usr/bin:/bin";
    o.working_directory = env_.root() / "project";
    return o;
  }

  // Declared first, so the environment is set up before the other members and destroyed after
  // them.
  testing::TempEnv env_;
  fs::path runtime_, terminal_, agent_;
};

TEST_F(Launch, ARecordingTerminalRunsThePrivateLauncher) {
  ::setenv("DROP_ME", "secret", 1);
  LaunchRequest request{agent_, {"--", "-starts with a dash", "it's"}, {"DROP_ME"}, "Agent"};
  ASSERT_TRUE(open_in_terminal(request, options(terminal_.string())));
  // The terminal is a separate process, and the agent may write its output only after
  // open_in_terminal has returned, so the test polls for up to ten seconds.
  ASSERT_TRUE(testing::eventually([&] { return !testing::read_file(env_.root() / "agent-out").empty(); },
                                  std::chrono::seconds(10)));
  const auto args = testing::read_file(env_.root() / "terminal-args");
  // The process id in the name ties the launcher to the process that wrote it.
  EXPECT_TRUE(args.starts_with("-e\n" + runtime_.string() + "/orvalo-agent-" + std::to_string(::getpid()) + "-")) << args;
  EXPECT_TRUE(args.ends_with(".command\n")) << args;
  EXPECT_EQ(testing::read_file(env_.root() / "mode"), "700\n");
  // The arguments arrive unchanged through two shells, dash and apostrophe included. DROP_ME was
  // set in this process, so "unset" shows that the script removed it.
  EXPECT_EQ(testing::read_file(env_.root() / "agent-out"),
            "--\n-starts with a dash\nit's\n" + fs::canonical(env_.root() / "project").string() + "\nvar=unset\n");
  // The script deleted itself before it became the agent.
  EXPECT_TRUE(launchers().empty());
  // The private folder is this user's alone.
  struct stat st {};
  ASSERT_EQ(::stat(runtime_.c_str(), &st), 0);
  // The mask covers the permission bits of group and others.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(Launch, AFailingTerminalRemovesTheLauncher) {
  const auto failing = env_.root() / "bin" / "failing-terminal";
  testing::write_file(failing, "#!/bin/sh\nexit 3\n");
  fs::permissions(failing, fs::perms::owner_all);
  auto opened = open_in_terminal({agent_, {}, {}, "Agent"}, options(failing.string()));
  ASSERT_FALSE(opened);
  // The number in brackets is the terminal's exit status. The launcher never ran and so could not
  // delete itself, which leaves the removal to open_in_terminal.
  EXPECT_EQ(opened.error(), "could not open a terminal (3)");
  EXPECT_TRUE(launchers().empty());

  // A program that cannot be started gives a reason after a colon instead of a status. Only the
  // prefix is compared, leaving the wording of the reason open.
  opened = open_in_terminal({agent_, {}, {}, "Agent"}, options((env_.root() / "bin" / "missing").string()));
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().starts_with("could not open a terminal: ")) << opened.error();

  auto o = options(terminal_.string());
  // Replaces the folder the launcher is written to, so the failure comes before any terminal is
  // started.
  o.folder = env_.root() / "no-such-folder";
  opened = open_in_terminal({agent_, {}, {}, "Agent"}, o);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "could not write launcher: No such file or directory");
  EXPECT_TRUE(testing::read_file(env_.root() / "terminal-args").empty()) << "no terminal is started without a launcher";
}

TEST_F(Launch, ATerminalStillRunningHasOpenedItsWindow) {
  const auto lasting = env_.root() / "bin" / "lasting-terminal";
  // exec turns the shell into sleep, so the started process itself outlasts the settle time.
  testing::write_file(lasting, "#!/bin/sh\nexec sleep 5\n");
  fs::permissions(lasting, fs::perms::owner_all);
  auto o = options(lasting.string());
  // The terminal sleeps for 5 seconds and the wait is 200 milliseconds, so it is still running
  // when the wait ends, and that counts as success.
  o.settle = std::chrono::milliseconds(200);
  EXPECT_TRUE(open_in_terminal({agent_, {}, {}, "Agent"}, o));
  EXPECT_EQ(launchers().size(), 1u);  // it stays for the terminal to run
}

}  // namespace
}  // namespace orvalo::agent_cli
