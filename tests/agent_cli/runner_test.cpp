// The agent process runner with fake agent programs (/bin/sh scripts): the child PATH, argument
// cleaning, the standard-error tail, streamed and plain runs with their stop, time limit and
// drain, and grandchildren that outlive or hold on to the agent's pipes.
#include "agent_cli/runner.h"

#include <gtest/gtest.h>

#include <thread>

#include "agent_scripts.h"
#include "frontmost_app/frontmost_app.h"
#include "logging/log.h"
#include "platform/desktop_focus_fake.h"
#include "support/temp_env.h"

namespace orvalo::agent_cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::write_script;

TEST(ChildPath, ExistingFoldersOnceInOrder) {
  testing::TempEnv env;
  const fs::path root = env.root();
  for (auto d : {"bin", "login", "cand", "own", "odd:dir"}) fs::create_directories(root / d);
  const std::string r = root.string();
  const std::string program = r + "/bin/agent";
  const struct {
    std::vector<std::string> login;
    std::vector<fs::path> candidates;
    std::optional<std::string> own;
    std::string expected;
  } cases[] = {
      {{r + "/login", r + "/missing"}, {root / "cand", root / "login"}, r + "/own::" + r + "/bin",
       r + "/bin:" + r + "/login:" + r + "/cand:" + r + "/own"},
      {{}, {}, std::nullopt, r + "/bin"},
      {{r + "/login/"}, {}, r + "/login", r + "/bin:" + r + "/login/:" + r + "/login"},  // exact comparison
      {{r + "/odd:dir"}, {root / "cand"}, r + "/own:/nowhere", r + "/own:/nowhere"},  // a ":" folder: our PATH as it is
      {{r + "/odd:dir"}, {}, std::nullopt, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(compose_child_path(program, c.login, c.candidates, c.own), c.expected);
  EXPECT_EQ(compose_child_path("agent", {r + "/login"}, {}, std::nullopt), r + "/login") << "a bare name has no folder";
}

TEST(PrepareArgs, LineBreaksBecomeSpacesOnlyForBatchFiles) {
  const std::vector<std::string> args{"-p", "line one\nline two\r\nthree"};
  const std::vector<std::string> flat{"-p", "line one line two  three"};
  const struct {
    std::string program;
    bool cleaned;
  } cases[] = {{"/x/agent", false}, {"C:/npm/claude.cmd", true}, {"/x/CODEX.BAT", true}, {"/x/run.Cmd", true},
               {"/x/.cmd", false},  {"/x/agent.cmd.txt", false}, {"/x/bat", false}};
  for (const auto& c : cases) EXPECT_EQ(prepare_agent_args(c.program, args), c.cleaned ? flat : args) << c.program;
}

TEST(StderrTail, LastFourHundredCharactersTrimmed) {
  EXPECT_EQ(stderr_tail(std::string(600, 'a') + std::string(400, 'b')), std::string(400, 'b'));
  std::string wide;
  for (int i = 0; i < 500; ++i) wide += "\u00e9";  // two bytes each: characters are counted, not bytes
  EXPECT_EQ(stderr_tail(wide + "\n"), std::string(wide, 0, 2 * 399));
  EXPECT_EQ(stderr_tail("  error: no key \n"), "error: no key");
  EXPECT_EQ(stderr_tail(""), "");
}

class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("USERPROFILE", std::nullopt);
    // A login shell that answers at once with nothing of its own.
    env.set("SHELL", write_script(at("shell.sh"), "PATH=/usr/bin:/bin\neval \"$2\"\n").string());
    frontmost_app::set_desktop(desktop);
  }
  void TearDown() override {
    frontmost_app::set_desktop(nullptr);
    for (pid_t p : leftovers) ::kill(p, SIGKILL);
  }
  fs::path at(const std::string& name) const { return env.root() / name; }
  std::string agent(const std::string& body) { return write_script(at("bin/fake-agent"), body).string(); }
  std::string file(const std::string& name) const { return at(name).string(); }
  RunOptions options() { return RunOptions{.stop = &stop}; }

  testing::TempEnv env;
  std::shared_ptr<platform::FakeDesktopFocus> desktop = std::make_shared<platform::FakeDesktopFocus>();
  std::atomic<bool> stop{false};
  std::vector<pid_t> leftovers;
  logging::LogCapture log;
};

TEST_F(Runner, StreamedLinesArriveInOrderWithoutTheirLineEnds) {
  const auto program = agent("printf 'one\\ntwo\\r\\n\\nthree'\necho 'oops' >&2\nexit 3\n");
  std::vector<std::string> lines;
  auto ended = run_agent_streamed(program, {}, [&](const std::string& l) { lines.push_back(l); }, options());
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three"}));
  EXPECT_EQ(*ended, (StreamedExit{.success = false, .stderr_tail = "oops"}));
  EXPECT_TRUE(log.contains("agent_cli: fake-agent (streamed) exited exit status: 3 after "));
}

TEST_F(Runner, AgentEndedByASignalIsNoSuccess) {
  auto ended = run_agent_streamed(agent("echo bye\nkill -9 $$\n"), {}, [](const std::string&) {}, options());
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_FALSE(ended->success);
  EXPECT_TRUE(log.contains("agent_cli: fake-agent (streamed) exited signal: 9 (SIGKILL) after "));
}

TEST_F(Runner, ArgumentsFolderAndPathReachTheAgent) {
  fs::create_directories(env.home() / "code/website");
  desktop->set_active_window(platform::ActiveWindow{.id = 1, .pid = 99, .wm_class = "Code", .title = "index.html \u2014 website"});
  const auto program = agent("printf '%s|' \"$@\"; echo; pwd; echo \"$PATH\"; read line && echo \"stdin: $line\"\n");
  const std::vector<std::string> args{"-p", "two words", "line\nbreak"};
  auto out = run_agent_plain(program, args, options());
  ASSERT_TRUE(out) << out.error();
  const std::string expected_head = "-p|two words|line\nbreak|\n" + (env.home() / "code/website").string() + "\n" +
                                    at("bin").string() + ":";
  EXPECT_EQ(out->substr(0, expected_head.size()), expected_head) << *out;
  EXPECT_EQ(out->find("stdin:"), std::string::npos) << "standard input is the null device";
}

TEST_F(Runner, LastLinesAfterTheExitAreStillHandedOn) {
  // The agent leaves a helper that writes two more lines after the agent has exited.
  const auto program = agent("echo first\n(sleep 0.3; echo late; sleep 0.1; echo later) &\nexit 0\n");
  auto opts = options();
  opts.drain = 5s;  // a generous pause, so the test does not race the helper
  std::vector<std::string> lines;
  auto ended = run_agent_streamed(program, {}, [&](const std::string& l) { lines.push_back(l); }, opts);
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "late", "later"}));
  EXPECT_TRUE(ended->success);
}

TEST_F(Runner, StopCancelsTheStreamedRunAndEndsTheGrandchild) {
  const auto program = agent("sleep 60 &\necho $! > '" + file("grandchild") + "'\necho $$ > '" + file("agent") +
                             "'\necho started\nwait\n");
  std::vector<std::string> lines;
  const auto start = std::chrono::steady_clock::now();
  auto ended = run_agent_streamed(program, {}, [&](const std::string& l) {
    lines.push_back(l);
    stop = true;  // the user closes Quick Ask while the agent works
  }, options());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "cancelled");
  EXPECT_EQ(lines, std::vector<std::string>{"started"});
  EXPECT_LT(took, 20s) << "not the agent's 60 s";
  for (auto name : {"agent", "grandchild"}) {
    const auto pid = testing::wait_for_pid_file(at(name));
    ASSERT_TRUE(pid) << name;
    EXPECT_TRUE(testing::process_gone(*pid)) << name;
  }
}

TEST_F(Runner, StreamedRunClearsAnEarlierStopRequest) {
  stop = true;
  std::vector<std::string> lines;
  auto ended = run_agent_streamed(agent("echo hello\n"), {}, [&](const std::string& l) { lines.push_back(l); }, options());
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(lines, std::vector<std::string>{"hello"});
}

TEST_F(Runner, TimeLimitStopsBothRunsAndTheirGrandchildren) {
  const auto program = agent("sleep 60 &\necho $! > \"$1\"\necho working\nwait\n");
  auto opts = options();
  opts.time_limit = 1s;
  auto streamed = run_agent_streamed(program, {file("streamed")}, [](const std::string&) {}, opts);
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error(), "the agent took more than ten minutes and was stopped");
  auto plain = run_agent_plain(program, {file("plain")}, opts);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "the agent took more than ten minutes and was stopped");
  for (auto name : {"streamed", "plain"}) {
    const auto pid = testing::wait_for_pid_file(at(name));
    ASSERT_TRUE(pid) << name;
    EXPECT_TRUE(testing::process_gone(*pid)) << name;
  }
}

TEST_F(Runner, LongStandardErrorGivesItsTail) {
  // 1,000 characters and a line feed: the tail is taken first, then trimmed.
  testing::write_file(at("err.txt"), std::string(600, 'a') + std::string(400, 'b') + "\n");
  auto ended = run_agent_streamed(agent("cat '" + file("err.txt") + "' >&2\n"), {}, [](const std::string&) {}, options());
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_TRUE(ended->success);
  EXPECT_EQ(ended->stderr_tail, std::string(399, 'b'));
  auto plain = run_agent_plain(agent("cat '" + file("err.txt") + "' >&2\nexit 1\n"), {}, options());
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "the agent failed: " + std::string(399, 'b'));
}

TEST_F(Runner, InvalidUtf8LineEndsTheReading) {
  std::vector<std::string> lines;
  auto ended = run_agent_streamed(agent("printf 'ok\\n\\377\\376bad\\nafter\\n'\n"), {},
                                  [&](const std::string& l) { lines.push_back(l); }, options());
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(lines, std::vector<std::string>{"ok"});
  EXPECT_TRUE(ended->success);
}

TEST_F(Runner, StartFailureNamesTheProgram) {
  const std::string missing = file("bin/not-there");
  auto streamed = run_agent_streamed(missing, {}, [](const std::string&) {}, options());
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error(), "could not start " + missing + ": No such file or directory (os error 2)");
  auto plain = run_agent_plain(missing, {}, options());
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), streamed.error());
}

TEST_F(Runner, PlainRunResults) {
  const struct {
    std::string body;
    std::expected<std::string, std::string> result;
  } cases[] = {
      {"echo 'partial answer'\necho 'warning' >&2\nexit 1\n", "partial answer\n"},
      {"exit 0\n", ""},
      {"printf '  \\n'\nexit 0\n", "  \n"},
      {"printf '  \\n'\necho '  bad flag  ' >&2\nexit 2\n", std::unexpected("the agent failed: bad flag")},
      {"exit 1\n", std::unexpected("the agent failed: ")},
  };
  for (const auto& c : cases) EXPECT_EQ(run_agent_plain(agent(c.body), {}, options()), c.result) << c.body;
  EXPECT_TRUE(log.contains("agent_cli: fake-agent exited exit status: 2 after "));
  EXPECT_TRUE(log.contains("ms (3 bytes out)"));
}

TEST_F(Runner, PendingStopCancelsThePlainRunAtOnce) {
  stop = true;
  const auto start = std::chrono::steady_clock::now();
  auto out = run_agent_plain(agent("exec sleep 60\n"), {}, options());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_TRUE(stop.load()) << "a plain run does not clear the request";
}

TEST_F(Runner, StopDuringThePlainRun) {
  const auto program = agent("echo $$ > '" + file("agent") + "'\nexec sleep 60\n");
  std::thread user([&] {
    if (testing::wait_for_pid_file(at("agent"))) stop = true;
  });
  auto out = run_agent_plain(program, {}, options());
  user.join();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "cancelled");
  EXPECT_TRUE(testing::process_gone(*testing::wait_for_pid_file(at("agent"))));
}

TEST_F(Runner, GrandchildHoldingStandardOutputDoesNotHangEitherRun) {
  const auto program = agent("sleep 60 &\necho $! > \"$1\"\necho answer\nexit 0\n");
  const auto start = std::chrono::steady_clock::now();
  auto out = run_agent_plain(program, {file("plain")}, options());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "answer\n");
  std::vector<std::string> lines;
  auto ended = run_agent_streamed(program, {file("streamed")}, [&](const std::string& l) { lines.push_back(l); }, options());
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(lines, std::vector<std::string>{"answer"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "not the grandchildren's 60 s";
  for (auto name : {"plain", "streamed"}) {
    const auto pid = testing::wait_for_pid_file(at(name));
    ASSERT_TRUE(pid);
    EXPECT_TRUE(testing::process_alive(*pid)) << "a normal exit leaves what the agent started alone";
    leftovers.push_back(*pid);
  }
}

}  // namespace
}  // namespace orvalo::agent_cli
