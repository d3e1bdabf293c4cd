// The agent search path: the login shell asked for its PATH (fake SHELL scripts), the candidate
// installation folders, version folders, the de-duplicated search list, the lookup of a program
// and the help probe.
#include "agent_cli/search_path.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "agent_scripts.h"
#include "logging/log.h"
#include "support/fake_clock.h"
#include "support/temp_env.h"

namespace orvalo::agent_cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::write_script;

// Fixture for the login shell's answer. The fake shell leaves files behind that tell how often it
// ran and with what first argument. The cache gets a fake clock, so its waiting times between
// attempts pass without real waiting.
class LoginShell : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) const { return env.root() / name; }
  // A fake login shell that notes each run, prints `before`, the marker line for `path`, then runs `after`.
  fs::path shell(const std::string& path, const std::string& before = "", const std::string& after = "") {
    // The run count is appended to, while the argument file is overwritten and shows the latest
    // run. The script's second argument is the command the cache wants run; evaluating it after
    // PATH is set makes it report the fake value.
    return write_script(at("shell.sh"), "echo run >> '" + at("runs").string() + "'\n" +
                                            "printf '%s\\n' \"$1\" > '" + at("args").string() + "'\n" + before +
                                            "\nPATH='" + path + "'\neval \"$2\"\n" + after + "\n");
  }
  int runs() const {
    const auto text = read_file(at("runs"));
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  testing::TempEnv env;
  testing::FakeClock clock;
  logging::LogCapture log;
};

TEST_F(LoginShell, OnlyTheTextBetweenTheMarkersIsTakenAndKeptForGood) {
  // The second greeting has no line end, so the start marker follows it on the same line and must
  // still be found. The doubled colon gives an empty entry, which is kept here and counted as one
  // of the four.
  env.set("SHELL", shell("/opt/a:/opt/b::/opt/c", "echo 'Welcome back'; printf 'no newline'", "echo 'bye'").string());
  LoginShellPath cache({.clock = &clock});
  EXPECT_EQ(cache.refresh(), (std::vector<std::string>{"/opt/a", "/opt/b", "", "/opt/c"}));
  EXPECT_EQ(read_file(at("args")), "-ilc\n");
  EXPECT_TRUE(log.contains("agent_cli: login shell " + at("shell.sh").string() + " PATH resolved (4 entries)"));
  clock.advance(std::chrono::hours(2));
  EXPECT_EQ(cache.refresh(), (std::vector<std::string>{"/opt/a", "/opt/b", "", "/opt/c"}));
  EXPECT_EQ(runs(), 1) << "the answer is cached for the life of the process";
}

TEST_F(LoginShell, ShellStillRunningAfterTheMarkersIsKilledAndReaped) {
  // The sleep is named by its full path because PATH is "/opt/x" by then. `exec` keeps the process
  // id, so the pid noted earlier is the sleeper's.
  env.set("SHELL", shell("/opt/x", "echo $$ > '" + at("pid").string() + "'", "exec /bin/sleep 60").string());
  LoginShellPath cache({.clock = &clock, .deadline = 30s});
  EXPECT_EQ(cache.refresh(), std::vector<std::string>{"/opt/x"});
  EXPECT_TRUE(log.messages(logging::Level::Warn).empty()) << "the reader stops at the end marker";
  const auto pid = testing::wait_for_pid_file(at("pid"));
  ASSERT_TRUE(pid);
  // Checked without waiting: the shell must already be killed and collected when refresh returns.
  EXPECT_FALSE(testing::process_alive(*pid));
}

TEST_F(LoginShell, HangingShellWarnsAndIsAskedAgainOnlyAfterAMinute) {
  env.set("SHELL", write_script(at("hang.sh"), "echo run >> '" + at("runs").string() + "'\necho $$ > '" +
                                                   at("pid").string() + "'\nexec sleep 60\n")
                       .string());
  // The deadline passes in real time, about a second and a half per attempt, while the pause
  // between attempts follows the fake clock.
  LoginShellPath cache({.clock = &clock, .deadline = 1500ms});
  EXPECT_TRUE(cache.refresh().empty());
  EXPECT_EQ(log.messages(logging::Level::Warn),
            std::vector<std::string>{"agent_cli: " + at("hang.sh").string() +
                                     " did not report its PATH within 1.5s; using the app's own for now"});
  const auto pid = testing::wait_for_pid_file(at("pid"));
  ASSERT_TRUE(pid);
  EXPECT_FALSE(testing::process_alive(*pid)) << "the hanging shell is killed and reaped";
  clock.advance(30s);
  EXPECT_TRUE(cache.refresh().empty());
  clock.advance(29s);  // 59 s after the attempt
  EXPECT_TRUE(cache.refresh().empty());
  // The two calls at 30 s and 59 s returned an empty list without starting a shell, so the failed
  // attempt is remembered too.
  EXPECT_EQ(runs(), 1);
  clock.advance(2s);  // 61 s
  EXPECT_TRUE(cache.refresh().empty());
  EXPECT_EQ(runs(), 2);
}

// A line that merely looks like a PATH setting is not taken. The failure is not kept for good
// either: exactly 60 s later the shell is asked again, so the pause includes its upper end.
TEST_F(LoginShell, ShellWithoutMarkersCachesNothing) {
  env.set("SHELL", write_script(at("quiet.sh"), "echo run >> '" + at("runs").string() + "'\necho 'PATH=/x'\n").string());
  LoginShellPath cache({.clock = &clock});
  EXPECT_TRUE(cache.refresh().empty());
  clock.advance(60s);
  EXPECT_TRUE(cache.refresh().empty());
  EXPECT_EQ(runs(), 2);
}

TEST_F(LoginShell, UnsetOrMissingShellFallsBackToBinSh) {
  fs::create_directories(at("a-folder"));
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>(at("missing").string()),
                                           std::optional<std::string>(at("a-folder").string())}) {
    env.set("SHELL", value);
    // A capture for each value, so that the message from an earlier round cannot satisfy the
    // check.
    logging::LogCapture seen;
    // A new cache each time, because a successful answer would be reused and the next SHELL value
    // would not be tried.
    LoginShellPath cache({.clock = &clock});
    EXPECT_FALSE(cache.refresh().empty()) << value.value_or("unset");
    EXPECT_TRUE(seen.contains("agent_cli: login shell /bin/sh PATH resolved")) << value.value_or("unset");
  }
}

TEST_F(LoginShell, HermesSessionSourceIsNotPassedOn) {
  env.set("HERMES_SESSION_SOURCE", "terminal");
  // A second variable shows that one name is removed and the rest of the environment is not wiped.
  // The script's `${NAME-unset}` prints "unset" only for a variable that does not exist, so an
  // emptied one would be noticed.
  env.set("ORVALO_TEST_MARK", "kept");
  env.set("SHELL", shell("/opt/a", "echo \"${HERMES_SESSION_SOURCE-unset} ${ORVALO_TEST_MARK-unset}\" > '" +
                                       at("env").string() + "'")
                       .string());
  LoginShellPath cache({.clock = &clock});
  EXPECT_EQ(cache.refresh(), std::vector<std::string>{"/opt/a"});
  EXPECT_EQ(read_file(at("env")), "unset kept\n");
}

class Folders : public ::testing::Test {
 protected:
  fs::path home() const { return env.home(); }
  void mkdir(const fs::path& p) { fs::create_directories(p); }
  testing::TempEnv env;
};

// The absolute candidates, whatever the home folder.
std::vector<fs::path> absolute_candidates() {
  std::vector<fs::path> out{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"};
  // The machine running the tests may have Node versions installed here, so they are looked up
  // instead of assumed absent.
  for (auto& d : version_bin_dirs("/usr/local/n/versions/node", "bin")) out.push_back(d);
  out.emplace_back("C:\\Program Files\\nodejs");
  return out;
}

// Versions are ordered by number, not as text: v9.11.2 comes after v18.19.0. A name without a
// version goes last, a plain file is skipped, and a link to a folder counts under the link's name.
TEST_F(Folders, VersionFoldersNewestFirstWithTheirSuffix) {
  const fs::path node = home() / "versions";
  for (auto v : {"v18.19.0", "latest", "v20.11.1", "v9.11.2"}) mkdir(node / v);
  testing::write_file(node / "v99.0.0", "a file, not a version folder");
  mkdir(home() / "elsewhere/v19.0.0");
  fs::create_directory_symlink(home() / "elsewhere/v19.0.0", node / "v19.0.0");
  // None of these "bin" folders was created: the suffix is appended without checking that the
  // result exists.
  EXPECT_EQ(version_bin_dirs(node, "bin"),
            (std::vector<fs::path>{node / "v20.11.1/bin", node / "v19.0.0/bin", node / "v18.19.0/bin",
                                   node / "v9.11.2/bin", node / "latest/bin"}));
  // With an empty suffix the subfolder itself is the answer. There is none yet, so the list is
  // empty until "inner" is made.
  EXPECT_EQ(version_bin_dirs(node / "v9.11.2", ""), std::vector<fs::path>{});
  mkdir(node / "v9.11.2/inner");
  EXPECT_EQ(version_bin_dirs(node / "v9.11.2", ""), std::vector<fs::path>{node / "v9.11.2/inner"});
  EXPECT_TRUE(version_bin_dirs(home() / "missing", "bin").empty());
}

TEST_F(Folders, CandidatesWithAHomeFolder) {
  env.set("USERPROFILE", std::nullopt);
  env.set("NVM_DIR", std::nullopt);
  // A set FNM_DIR adds its own root and does not replace ".fnm" in the home folder: versions from
  // both are expected, FNM_DIR first.
  env.set("FNM_DIR", (home() / "fnm-root").string());
  for (auto v : {"v18.19.0", "v20.11.1"}) mkdir(home() / ".nvm/versions/node" / v);
  mkdir(home() / "fnm-root/node-versions/v21.0.0");
  mkdir(home() / ".fnm/node-versions/v16.0.0");
  mkdir(home() / ".n/n/versions/node/v14.0.0");
  const auto dirs = candidate_bin_dirs();
  ASSERT_GE(dirs.size(), 20u);
  EXPECT_EQ(dirs[0], home() / ".local/bin");
  EXPECT_EQ(dirs[1], home() / ".claude/local");
  EXPECT_EQ(dirs[19], home() / "scoop/shims");
  const auto absolute = absolute_candidates();
  // The list has three parts: 20 fixed folders under the home folder, then the version folders,
  // then the absolute ones. Cutting off both ends leaves the versions, newest first within each
  // manager's folder. A new fixed folder shifts the 20 and the indexes above.
  const std::vector<fs::path> versions(dirs.begin() + 20, dirs.end() - static_cast<long>(absolute.size()));
  EXPECT_EQ(versions, (std::vector<fs::path>{home() / ".nvm/versions/node/v20.11.1/bin",
                                             home() / ".nvm/versions/node/v18.19.0/bin",
                                             home() / "fnm-root/node-versions/v21.0.0/installation/bin",
                                             home() / ".fnm/node-versions/v16.0.0/installation/bin",
                                             home() / ".n/n/versions/node/v14.0.0/bin"}));
  // Compared from the back, since the absolute folders come last and the number of entries before
  // them varies.
  EXPECT_TRUE(std::equal(absolute.rbegin(), absolute.rend(), dirs.rbegin()));
}

TEST_F(Folders, CandidatesFollowUserProfileThenNoneWithoutAHome) {
  // Without HOME the profile folder takes its place. With both unset the home-folder steps are
  // left out altogether, even though the NVM_DIR set below holds a real version folder.
  env.set("HOME", std::nullopt);
  env.set("USERPROFILE", (env.root() / "profile").string());
  const auto dirs = candidate_bin_dirs();
  EXPECT_EQ(dirs.front(), env.root() / "profile/.local/bin");
  env.set("USERPROFILE", std::nullopt);
  env.set("NVM_DIR", (env.root() / "nvm").string());
  mkdir(env.root() / "nvm/versions/node/v20.0.0");
  EXPECT_EQ(candidate_bin_dirs(), absolute_candidates()) << "NVM_DIR too belongs to the home-folder steps";
}

TEST_F(Folders, SearchDirsKeepExistingFoldersOnceInOrder) {
  mkdir(env.root() / "a");
  mkdir(env.root() / "b");
  mkdir(home() / ".local/bin");
  const std::string a = (env.root() / "a").string(), b = (env.root() / "b").string();
  // Our own PATH comes first here, then the login shell's, then the candidates, unlike in the PATH
  // composed for the agent. The missing and empty entries go, and a trailing slash makes no
  // difference: the later "/usr/bin" and "a/" count as repeats, and the first spelling stays.
  env.set("PATH", "/usr/bin/:" + a + ":" + (env.root() / "missing").string() + "::/usr/bin:" + a + "/");
  env.set("SHELL", write_script(env.root() / "shell.sh", "PATH='" + b + ":/usr/bin'\neval \"$2\"\n").string());
  // A cache of the test's own: the process-wide one may already hold an earlier test's answer.
  LoginShellPath login_shell;
  const auto dirs = agent_search_dirs(login_shell);
  ASSERT_GE(dirs.size(), 4u);
  EXPECT_EQ(dirs[0], fs::path("/usr/bin/"));
  EXPECT_EQ(dirs[1], fs::path(a));
  EXPECT_EQ(dirs[2], fs::path(b));
  EXPECT_EQ(dirs[3], home() / ".local/bin");
  for (const auto& d : dirs) {
    EXPECT_TRUE(fs::is_directory(d)) << d;
    // Paths with and without a trailing slash compare as different, so this does not trip over the
    // "/usr/bin/" in first place.
    EXPECT_NE(d, fs::path("/usr/bin")) << "the same folder as /usr/bin/";
  }
}

TEST_F(Folders, ProgramFoundAsTheFirstRegularFile) {
  mkdir(env.root() / "one/claude");  // a folder named like the program comes first
  mkdir(env.root() / "two");
  mkdir(env.root() / "three");
  testing::write_file(env.root() / "two/claude", "");
  testing::write_file(env.root() / "three/claude", "");
  const std::vector<fs::path> dirs{env.root() / "missing", env.root() / "one", env.root() / "two", env.root() / "three"};
  // The missing folder and the folder named "claude" are passed over, and the search ends at the
  // first match, so "three" is not reached. An empty file is enough, so the contents play no part.
  EXPECT_EQ(find_binary_in_dirs(dirs, "claude"), env.root() / "two/claude");
  fs::create_symlink(env.root() / "three/claude", env.root() / "one/codex");
  EXPECT_EQ(find_binary_in_dirs(dirs, "codex"), env.root() / "one/codex") << "a link to a file counts";
  EXPECT_EQ(find_binary_in_dirs(dirs, "gemini"), std::nullopt);
}

TEST_F(Folders, HelpProbeReadsBothStreams) {
  env.set("SHELL", write_script(env.root() / "shell.sh", "eval \"$2\"\n").string());
  // The second case prints the option on standard error and exits with 2, and still counts. The
  // third prints it only when the first argument is not --help, so a true result would mean the
  // probe called the program wrongly.
  struct Case {
    std::string body;
    bool mentions;
  } cases[] = {
      {"echo 'usage: agent [--prompt-snapshot]'", true},
      {"echo 'usage: agent' ; echo 'options: --prompt-snapshot' >&2; exit 2", true},
      {"[ \"$1\" = --help ] || echo --prompt-snapshot; echo 'usage: agent --other'", false},
  };
  for (const auto& c : cases) {
    const auto program = write_script(env.root() / "agent", c.body + "\n");
    EXPECT_EQ(cli_help_mentions(program, "--prompt-snapshot"), c.mentions) << c.body;
  }
  EXPECT_FALSE(cli_help_mentions(env.root() / "missing", "--prompt-snapshot"));
}

TEST_F(Folders, HangingHelpCountsAsUnsupportedAndIsKilled) {
  env.set("SHELL", write_script(env.root() / "shell.sh", "eval \"$2\"\n").string());
  const auto pid_file = env.root() / "pid";
  // The option is printed before the hang, so the output alone would say yes. A probe that had to
  // be stopped still counts as no.
  const auto program = write_script(env.root() / "agent", "echo --prompt-snapshot >&2\necho $$ > '" +
                                                               pid_file.string() + "'\nexec sleep 60\n");
  logging::LogCapture log;
  EXPECT_FALSE(cli_help_mentions(program, "--prompt-snapshot", 1500ms));
  EXPECT_TRUE(log.contains("--help did not end within 1.5s"));
  const auto pid = testing::wait_for_pid_file(pid_file);
  ASSERT_TRUE(pid);
  EXPECT_FALSE(testing::process_alive(*pid));
}

}  // namespace
}  // namespace orvalo::agent_cli
