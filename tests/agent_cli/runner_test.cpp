// The agent process runner with fake agent programs (/bin/sh scripts): the child PATH, argument
// cleaning, the standard-error tail, streamed and plain runs with their stop, time limit and
// drain, and grandchildren that outlive or hold on to the agent's pipes.
#include "agent_cli/runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

#include "agent_cli/approvals.h"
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

// The expected order is the program's folder, the login shell's folders, the candidates, then our
// own PATH. In the first case "missing" does not exist, the second "login" and the trailing "bin"
// are repeats, and the empty entry between the two colons is dropped, which leaves bin, login,
// cand, own.
TEST(ChildPath, ExistingFoldersOnceInOrder) {
  testing::TempEnv env;
  const fs::path root = env.root();
  for (auto d : {"bin", "login", "cand", "own", "odd:dir"}) fs::create_directories(root / d);
  const std::string r = root.string();
  const std::string program = r + "/bin/agent";
  // Repeats are found by comparing text, so "login/" and "login" both stay. A folder with a colon
  // in its name cannot be written into a PATH, so the whole composition is given up: our own PATH
  // comes back unfiltered, with "/nowhere" still in it, or an empty string when there is none.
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

// The choice rests on the program's last extension, in either letter case. "/x/.cmd" is a name
// that starts with a dot and has no extension, "agent.cmd.txt" ends in another one, and "bat" has
// no dot at all, so their arguments stay untouched.
TEST(PrepareArgs, LineBreaksBecomeSpacesOnlyForBatchFiles) {
  const std::vector<std::string> args{"-p", "line one\nline two\r\nthree"};
  // A carriage return and a line feed are replaced one by one, so "two\r\nthree" gets two spaces
  // where "one\nline" gets one.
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
  // The line feed is one of the last 400 characters, so 399 two-byte characters come before it.
  // Trimming then removes the line feed and leaves 798 bytes.
  EXPECT_EQ(stderr_tail(wide + "\n"), std::string(wide, 0, 2 * 399));
  EXPECT_EQ(stderr_tail("  error: no key \n"), "error: no key");
  EXPECT_EQ(stderr_tail(""), "");
}

// Fixture for whole runs: a temporary environment, a fake login shell, a fake desktop and one stop
// flag that the options point to. Tests write a shell script as the agent, run it through either
// run function, and then look at the result, the captured log and the processes left behind.
class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("USERPROFILE", std::nullopt);
    // A login shell that answers at once with nothing of its own.
    env.set("SHELL", write_script(at("shell.sh"), "PATH=/usr/bin:/bin\neval \"$2\"\n").string());
    // The desktop is installed for the whole process, so TearDown has to take it out again before
    // the next test.
    frontmost_app::set_desktop(desktop);
  }
  void TearDown() override {
    frontmost_app::set_desktop(nullptr);
    // Kills helpers that a failed test may have left running, so that a 60 s sleep or an endless
    // writer does not outlive the test. For those already gone the call simply fails, and its
    // result is ignored.
    for (pid_t p : leftovers) ::kill(p, SIGKILL);
  }
  fs::path at(const std::string& name) const { return env.root() / name; }
  // Scripts all go to the same path, so a later call replaces the body of an earlier one. The
  // fixed name is also why the log checks look for "fake-agent".
  std::string agent(const std::string& body) { return write_script(at("bin/fake-agent"), body).string(); }
  std::string file(const std::string& name) const { return at(name).string(); }
  // The run gets a pointer to the fixture's flag, so a test can cancel while the call is still
  // blocking, from the line callback or from a second thread. Other settings keep their defaults
  // until a test changes its copy.
  RunOptions options() { return RunOptions{.stop = &stop}; }

  testing::TempEnv env;
  std::shared_ptr<platform::FakeDesktopFocus> desktop = std::make_shared<platform::FakeDesktopFocus>();
  std::atomic<bool> stop{false};
  std::vector<pid_t> leftovers;
  logging::LogCapture log;
};

TEST_F(Runner, StreamedLinesArriveInOrderWithoutTheirLineEnds) {
  // The output covers four line ends: a plain line feed, a carriage return with a line feed, an
  // empty line, and a last line with no end at all, which must still be handed on when the output
  // closes.
  const auto program = agent("printf 'one\\ntwo\\r\\n\\nthree'\necho 'oops' >&2\nexit 3\n");
  std::vector<std::string> lines;
  auto ended = run_agent_streamed(program, {}, [&](const std::string& l) { lines.push_back(l); }, options());
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three"}));
  // An exit status other than zero is not an error of a streamed run: the call yields a value with
  // success false, and the caller decides what to do with the standard-error tail.
  EXPECT_EQ(*ended, (StreamedExit{.success = false, .stderr_tail = "oops"}));
  EXPECT_TRUE(log.contains("agent_cli: fake-agent (streamed) exited exit status: 3 after "));
}

TEST_F(Runner, AgentEndedByASignalIsNoSuccess) {
  // The script kills its own shell, so there is no exit status to report. The run still counts as
  // ended, and the log names the signal in place of a status.
  auto ended = run_agent_streamed(agent("echo bye\nkill -9 $$\n"), {}, [](const std::string&) {}, options());
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_FALSE(ended->success);
  EXPECT_TRUE(log.contains("agent_cli: fake-agent (streamed) exited signal: 9 (SIGKILL) after "));
}

TEST_F(Runner, ArgumentsFolderAndPathReachTheAgent) {
  fs::create_directories(env.home() / "code/website");
  // The working folder is derived from the active window: the title ends in "website", and the run
  // is expected to start in the folder of that name under the home folder's "code", which
  // therefore has to exist first.
  desktop->set_active_window(platform::ActiveWindow{.id = 1, .pid = 99, .wm_class = "Code", .title = "index.html \u2014 website"});
  // The bar printed after each argument shows where it ends, so a split at the space or the line
  // break would be visible. At end of input `read` fails, so the "stdin:" part is printed only if
  // something could be read.
  const auto program = agent("printf '%s|' \"$@\"; echo; pwd; echo \"$PATH\"; read line && echo \"stdin: $line\"\n");
  const std::vector<std::string> args{"-p", "two words", "line\nbreak"};
  auto out = run_agent_plain(program, args, options());
  ASSERT_TRUE(out) << out.error();
  // The comparison stops after the first PATH entry, the agent's own folder. The colon proves that
  // more entries follow, but those depend on the machine.
  const std::string expected_head = "-p|two words|line\nbreak|\n" + (env.home() / "code/website").string() + "\n" +
                                    at("bin").string() + ":";
  EXPECT_EQ(out->substr(0, expected_head.size()), expected_head) << *out;
  EXPECT_EQ(out->find("stdin:"), std::string::npos) << "standard input is the null device";
}

TEST_F(Runner, LastLinesAfterTheExitAreStillHandedOn) {
  // The agent leaves a helper that writes two more lines after the agent has exited.
  const auto program = agent("echo first\n(sleep 0.3; echo late; sleep 0.1; echo later) &\nexit 0\n");
  auto opts = options();
  // The helper is silent for 0.3 s and then 0.1 s, both far below five seconds, so the reading is
  // still going on when "late" and "later" arrive.
  opts.drain = 5s;  // a generous pause, so the test does not race the helper
  std::vector<std::string> lines;
  auto ended = run_agent_streamed(program, {}, [&](const std::string& l) { lines.push_back(l); }, opts);
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "late", "later"}));
  EXPECT_TRUE(ended->success);
}

TEST_F(Runner, StopCancelsTheStreamedRunAndEndsTheGrandchild) {
  // Both pid files are written before "started" is printed, so they exist by the time the callback
  // asks for the stop. `wait` keeps the agent itself alive, so the run cannot end by a normal
  // exit.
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
  // Ending the agent alone would leave its background sleep running, so both pids are checked.
  for (auto name : {"agent", "grandchild"}) {
    const auto pid = testing::wait_for_pid_file(at(name));
    ASSERT_TRUE(pid) << name;
    EXPECT_TRUE(testing::process_gone(*pid)) << name;
  }
}

// A streamed run resets the flag when it begins, so a request left over from an earlier run does
// not cancel it. A stop therefore has to be set while the run is going on; one set before the call
// is lost.
TEST_F(Runner, StreamedRunClearsAnEarlierStopRequest) {
  stop = true;
  std::vector<std::string> lines;
  auto ended = run_agent_streamed(agent("echo hello\n"), {}, [&](const std::string& l) { lines.push_back(l); }, options());
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(lines, std::vector<std::string>{"hello"});
}

TEST_F(Runner, TimeLimitStopsBothRunsAndTheirGrandchildren) {
  // The pid file is the script's first argument, so the same program serves both runs and each
  // leaves its own file to check.
  const auto program = agent("sleep 60 &\necho $! > \"$1\"\necho working\nwait\n");
  auto opts = options();
  opts.time_limit = 1s;
  auto streamed = run_agent_streamed(program, {file("streamed")}, [](const std::string&) {}, opts);
  ASSERT_FALSE(streamed);
  // The message is a fixed text: it speaks of ten minutes although the limit here is one second.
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
  // The agent succeeds although it wrote to standard error. A streamed run hands the tail over in
  // either case, while the plain run below uses it for its error text.
  auto ended = run_agent_streamed(agent("cat '" + file("err.txt") + "' >&2\n"), {}, [](const std::string&) {}, options());
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_TRUE(ended->success);
  // The last 400 of the 1,001 characters are 399 times "b" and the line feed. Trimming first would
  // have given 400.
  EXPECT_EQ(ended->stderr_tail, std::string(399, 'b'));
  auto plain = run_agent_plain(agent("cat '" + file("err.txt") + "' >&2\nexit 1\n"), {}, options());
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "the agent failed: " + std::string(399, 'b'));
}

TEST_F(Runner, InvalidUtf8LineEndsTheReading) {
  std::vector<std::string> lines;
  // The octal escapes make two bytes that cannot occur in UTF-8. Their line is not handed on, nor
  // is the valid line after it, yet the run still reports the agent's successful exit.
  auto ended = run_agent_streamed(agent("printf 'ok\\n\\377\\376bad\\nafter\\n'\n"), {},
                                  [&](const std::string& l) { lines.push_back(l); }, options());
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(lines, std::vector<std::string>{"ok"});
  EXPECT_TRUE(ended->success);
}

// A program that cannot be started gives an error and no exit result, with the same text from both
// kinds of run, including the full path and the system's reason.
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
  // Output decides before the exit status does: "partial answer" is returned although the agent
  // exited with 1. With blank output a zero status still gives the text untrimmed, while a failing
  // status gives an error with the trimmed standard error, which may be empty.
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
  // Two spaces and a line feed make the three bytes, so the count is taken from the raw output,
  // before any trimming.
  EXPECT_TRUE(log.contains("ms (3 bytes out)"));
}

// Unlike a streamed run, a plain run honours a stop that was set before it began. Whoever reuses
// the flag has to reset it, or the next plain run is cancelled too.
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
  // A plain run has no line callback, so a second thread plays the user. It waits for the pid
  // file, which ensures that the stop reaches an agent that is already running.
  std::thread user([&] {
    if (testing::wait_for_pid_file(at("agent"))) stop = true;
  });
  auto out = run_agent_plain(program, {}, options());
  // The join comes before the assertions because a failed ASSERT leaves the function, and
  // destroying a thread that was not joined ends the whole test program.
  user.join();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "cancelled");
  EXPECT_TRUE(testing::process_gone(*testing::wait_for_pid_file(at("agent"))));
}

TEST_F(Runner, GrandchildHoldingStandardOutputDoesNotHangEitherRun) {
  // The background sleep inherits standard output, so the pipe does not close when the agent
  // exits. A run that waited for the end of the output would take the full 60 s.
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
    EXPECT_TRUE(testing::process_gone(*pid)) << "the run ends what the agent left in its group";
    leftovers.push_back(*pid);
  }
}

// Runs `run` on a thread of its own and waits up to a minute for it; a run still going then is
// reported, and `unblock` (which kills what holds it) lets it return so the test can end.
template <typename Run>
bool returns_within_a_minute(Run run, const std::function<void()>& unblock) {
  // Written on the runner thread and read by the polling below, hence atomic.
  std::atomic<bool> done{false};
  std::thread runner([&] {
    run();
    done = true;
  });
  const bool in_time = testing::eventually([&] { return done.load(); }, 60s);
  if (!in_time) unblock();
  // The thread uses this function's locals by reference, so it must have finished before the
  // return. That makes `unblock` responsible for really freeing the run: if it does not, this join
  // never comes back.
  runner.join();
  return in_time;
}

TEST_F(Runner, SomethingLeftWritingEndsWithTheAgentsExit) {
  // The agent leaves a process that writes without a pause, to standard output or to standard
  // error, and exits: the run still ends soon after the exit, and so does that process.
  const struct {
    const char* name;
    const char* redirect;
    bool streamed;
  } cases[] = {
      {"streamed, standard output", "", true},
      {"streamed, standard error", " >&2", true},
      {"plain, standard output", "", false},
      {"plain, standard error", " >&2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own file, for example "writer-se" for a streamed run with standard error,
    // so that a pid from an earlier case is not taken for the new writer.
    const auto pid_file = at(std::string("writer-") + (c.streamed ? "s" : "p") + (*c.redirect ? "e" : "o"));
    const auto program = agent(std::string("echo answer\n(while :; do echo spam; done)") + c.redirect + " &\necho $! > '" +
                               pid_file.string() + "'\nexit 0\n");
    std::vector<std::string> lines;
    // Both results start as errors, so a run that did not fill in its own fails the assertion
    // below. They are set on the runner thread and read after it was joined.
    std::expected<StreamedExit, std::string> streamed = std::unexpected(std::string("not run"));
    std::expected<std::string, std::string> plain = std::unexpected(std::string("not run"));
    const bool in_time = returns_within_a_minute(
        [&] {
          if (c.streamed) streamed = run_agent_streamed(program, {}, [&](const std::string& l) { lines.push_back(l); }, options());
          else plain = run_agent_plain(program, {}, options());
        },
        [&] {
          if (auto pid = testing::wait_for_pid_file(pid_file)) ::kill(*pid, SIGKILL);
        });
    EXPECT_TRUE(in_time) << "the run waited on what the agent left behind";
    const auto writer = testing::wait_for_pid_file(pid_file);
    ASSERT_TRUE(writer);
    // Noted before the check, so TearDown kills the writer if the run did not.
    leftovers.push_back(*writer);
    EXPECT_TRUE(testing::process_gone(*writer)) << "the agent's process group is ended with the run";
    if (c.streamed) {
      ASSERT_TRUE(streamed) << streamed.error();
      EXPECT_TRUE(streamed->success);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.front(), "answer");
    } else {
      ASSERT_TRUE(plain) << plain.error();
      // The first seven bytes are "answer" and its line feed. How much "spam" follows depends on
      // timing, so it is not compared.
      EXPECT_EQ(plain->substr(0, 7), "answer\n");
    }
  }
}

// The agent whose pid `file` holds has been reaped (by the run, which then is past its exit).
bool reaped(const fs::path& file) {
  const auto text = read_file(file);
  // The file may be read while the shell is still writing it. Without its final line feed a pid
  // could be cut short, "123" out of "1234", and the wrong process would be asked about.
  if (text.empty() || text.back() != '\n') return false;
  // Signal 0 sends nothing and just tests whether the process exists. An exited process that
  // nobody has waited for still exists in that sense, so ESRCH means that the run has already
  // collected the agent's exit.
  return ::kill(static_cast<pid_t>(std::stol(text)), 0) != 0 && errno == ESRCH;
}

TEST_F(Runner, AStopEndsTheDrainAfterTheExit) {
  // However long the drain may last, a stop during it ends the run as cancelled.
  const auto program = agent("(while :; do echo spam; sleep 0.01; done) &\necho $! > \"$1\"\necho $$ > \"$2\"\n"
                             "echo answer\nexit 0\n");
  auto opts = options();
  // Both limits are ten times the minute the test allows, so neither can end the run in time: only
  // the stop can.
  opts.exit_drain = 600s;
  opts.drain = 600s;
  auto kill_writer = [&](const char* name) {
    // The returned function keeps the name as a pointer, which is fine for the string literals
    // passed here but would not be for a temporary string.
    return [this, name] {
      if (auto pid = testing::wait_for_pid_file(at(name))) ::kill(*pid, SIGKILL);
    };
  };
  std::expected<StreamedExit, std::string> streamed = std::unexpected(std::string("not run"));
  EXPECT_TRUE(returns_within_a_minute(
      [&] {
        streamed = run_agent_streamed(program, {file("writer-s"), file("agent-s")}, [&](const std::string& l) {
          // Both conditions matter: the agent has been reaped, so the run is past the exit, and a
          // line has just arrived, so it is still draining. An earlier stop would test the
          // ordinary cancel.
          if (l == "spam" && reaped(at("agent-s"))) stop = true;
        }, opts);
      },
      kill_writer("writer-s")));
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error(), "cancelled");

  // The flag is still set from the streamed half, and a plain run would be cancelled by it at
  // once.
  stop = false;
  std::expected<std::string, std::string> plain = std::unexpected(std::string("not run"));
  std::thread user([&] {
    // The plain run hands nothing on while it drains, so this thread watches for the agent's exit
    // instead.
    if (testing::eventually([&] { return reaped(at("agent-p")); }, 30s)) stop = true;
  });
  EXPECT_TRUE(returns_within_a_minute([&] { plain = run_agent_plain(program, {file("writer-p"), file("agent-p")}, opts); },
                                      kill_writer("writer-p")));
  user.join();
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "cancelled");
  for (auto name : {"writer-s", "writer-p"}) {
    const auto pid = testing::wait_for_pid_file(at(name));
    ASSERT_TRUE(pid);
    leftovers.push_back(*pid);
    EXPECT_TRUE(testing::process_gone(*pid)) << name;
  }
}

TEST_F(Runner, AnOverlongLineIsCutBetweenCharactersAndTheReadingGoesOn) {
  // One byte, then two-byte characters past the cap: the cut falls inside a character, which goes.
  std::string line = "a";
  while (line.size() < kMaxLineBytes + 1000) line += "\u00e9";
  testing::write_file(at("long.txt"), line + "\nnext\n");
  std::vector<std::string> lines;
  auto ended = run_agent_streamed(agent("cat '" + file("long.txt") + "'\n"), {},
                                  [&](const std::string& l) { lines.push_back(l); }, options());
  ASSERT_TRUE(ended) << ended.error();
  ASSERT_EQ(lines.size(), 2u);
  // The cap is 4,194,304 bytes. After the single "a" there is room for 4,194,303 more, which is
  // 2,097,151 whole characters and half of another. The half is dropped, so the line is one byte
  // short of the cap.
  EXPECT_EQ(lines[0].size(), kMaxLineBytes - 1);
  // Compared as a plain truth value, because EXPECT_EQ would print both 4 MiB strings on failure.
  EXPECT_TRUE(lines[0] == line.substr(0, kMaxLineBytes - 1)) << "the line's first bytes, whole characters";
  EXPECT_EQ(lines[1], "next");
  EXPECT_TRUE(log.contains("an output line was longer than 4194304 bytes; the rest of it was dropped"));
}

TEST_F(Runner, APlainRunsOutputIsCutAtItsBound) {
  auto opts = options();
  opts.max_output_bytes = 1000;
  auto out = run_agent_plain(agent("head -c 100000 /dev/zero | tr '\\0' x\n"), {}, opts);
  // Reaching the bound is not a failure: the run returns what it kept and mentions the cut in the
  // log.
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, std::string(1000, 'x'));
  EXPECT_TRUE(log.contains("the agent's output was longer than 1000 bytes; the rest was dropped"));
}

TEST_F(Runner, EveryEndOfARunAnswersTheApprovalsStillWaiting) {
  // The application's approvals: what still waits for the person is withdrawn when the run ends.
  std::atomic<int> withdrawn{0};
  AgentApprovals approvals;
  approvals.withdraw_pending = [&] { ++withdrawn; };
  install_agent_approvals(approvals);
  // The installed callback refers to the local counter, and the approvals outlast this function.
  // This object is declared after the counter and so destroyed before it, which removes the
  // callback in time, also when the test returns early.
  struct Uninstall {
    ~Uninstall() { install_agent_approvals({}); }
  } uninstall;
  const auto sleeper = agent("echo started\nexec sleep 60\n");
  const struct {
    const char* name;
    std::function<bool()> run;  // true when the run ended as the case says
    int withdrawals;
  } cases[] = {
      {"a streamed run that ends", [&] { return run_agent_streamed(agent("echo hi\n"), {}, [](const std::string&) {}, options()).has_value(); }, 1},
      {"a plain run that ends", [&] { return run_agent_plain(agent("echo hi\n"), {}, options()).has_value(); }, 1},
      {"a streamed run stopped",
       [&] {
         auto r = run_agent_streamed(sleeper, {}, [&](const std::string&) { stop = true; }, options());
         return !r && r.error() == "cancelled";
       },
       1},
      {"a plain run stopped",
       [&] {
         // The request is set before the call, which a plain run accepts, and taken back
         // afterwards because the run leaves it set.
         stop = true;
         auto r = run_agent_plain(sleeper, {}, options());
         stop = false;
         return !r && r.error() == "cancelled";
       },
       1},
      {"a run that never started", [&] { return !run_agent_plain(file("bin/not-there"), {}, options()).has_value(); }, 0},
  };
  for (const auto& c : cases) {
    // The counter runs on through the cases, so each is judged by the difference. The run that
    // never started must add nothing.
    const int before = withdrawn.load();
    EXPECT_TRUE(c.run()) << c.name;
    EXPECT_EQ(withdrawn.load() - before, c.withdrawals) << c.name;
  }
}

TEST(BoundedText, KeepsItsBoundAndCutsBetweenCharacters) {
  const std::string e = "\u00e9";  // two bytes
  // A head keeps the first bytes up to the cap. A tail may grow to twice the cap before it is cut
  // back: with a cap of 4, eight bytes stay whole, and a ninth leaves the last four, "fghi".
  // Invalid UTF-8 makes the text empty, even when the bad byte has since been cut off the tail.
  const struct {
    const char* name;
    BoundedText::Keep keep;
    std::size_t cap;
    std::vector<std::string> pieces;
    std::string text;
  } cases[] = {
      {"a head within the cap", BoundedText::Keep::Head, 10, {"abc", "def"}, "abcdef"},
      {"a head cut", BoundedText::Keep::Head, 4, {"abc", "def"}, "abcd"},
      {"a head cut inside a character", BoundedText::Keep::Head, 4, {"abc" + e}, "abc"},
      {"a tail within twice the cap", BoundedText::Keep::Tail, 4, {"abcdefgh"}, "abcdefgh"},
      {"a tail cut", BoundedText::Keep::Tail, 4, {"abcdefgh", "i"}, "fghi"},
      {"a tail cut inside a character", BoundedText::Keep::Tail, 3, {"abcd" + e + "f"}, e + "f"},
      {"invalid bytes dropped from a tail", BoundedText::Keep::Tail, 2, {"\xff", "abcdef"}, ""},
      {"invalid bytes kept", BoundedText::Keep::Head, 10, {"ab\xff"}, ""},
  };
  for (const auto& c : cases) {
    BoundedText t(c.keep, c.cap);
    for (const auto& p : c.pieces) t.add(p);
    EXPECT_EQ(t.text(), c.text) << c.name;
  }
}

TEST(BoundedText, ATailHoldsAtMostTwiceItsCapHoweverMuchIsRead) {
  BoundedText t(BoundedText::Keep::Tail, kStderrKeptBytes);
  const std::string piece(65536, 'e');
  std::size_t most = 0;
  // 1,600 pieces of 65,536 bytes make 104,857,600 bytes. The size is looked at after each piece,
  // since it rises and falls as the tail is cut.
  for (int i = 0; i < 1600; ++i) {  // 100 MiB of standard error
    t.add(piece);
    most = std::max(most, t.held_bytes());
  }
  t.add("the last words\n");
  EXPECT_LE(most, 2 * kStderrKeptBytes);
  // The last words take 14 characters and their line feed one more, which leaves 385 of the 400
  // for the letters before them.
  EXPECT_EQ(stderr_tail(t.text()), std::string(385, 'e') + "the last words");
}

}  // namespace
}  // namespace orvalo::agent_cli
