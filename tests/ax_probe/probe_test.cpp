// The ax-probe mode on a scripted tree, process list and clock: options and their errors, target
// selection, the output sink, the liveness check, follow mode, Ctrl-C and the summary.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <set>

#include "ax_probe/probe.h"
#include "platform/ax_tree_fake.h"
#include "platform/call_evidence_fake.h"
#include "support/fake_clock.h"
#include "support/temp_env.h"

namespace orvalo::ax_probe {
namespace {

using namespace std::chrono_literals;
using platform::fake_node;
using platform::fake_window;

// An in-memory file for one output stream.
class Capture {
 public:
  Capture() : fd_(::memfd_create("capture", MFD_CLOEXEC)) {}
  ~Capture() { ::close(fd_); }
  int fd() const { return fd_; }
  std::string text() const {
    std::string out;
    char buf[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
    return out;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    const std::string t = text();
    for (std::size_t at = 0; at < t.size();) {
      const auto end = t.find('\n', at);
      out.push_back(t.substr(at, end - at));
      at = end == std::string::npos ? t.size() : end + 1;
    }
    return out;
  }

 private:
  int fd_;
};

// A scripted `ps`: a process table, the processes that still live, a CPU share.
struct FakePs {
  std::vector<std::pair<std::int32_t, std::string>> table;
  std::set<std::int32_t> alive;
  std::optional<std::string> cpu = std::string(" 1.5\n");
  bool fails = false;
  std::vector<std::vector<std::string>> calls;
  std::function<void(const std::vector<std::string>&)> on_call;

  std::expected<core::ProgramOutput, std::string> run(const std::vector<std::string>& argv) {
    calls.push_back(argv);
    if (on_call) on_call(argv);
    if (fails) return std::unexpected(std::string("No such file or directory"));
    core::ProgramOutput out;
    out.exit_code = 0;
    if (argv.size() == 3 && argv[1] == "-axco") {
      out.out = "    PID COMMAND\n";
      for (const auto& [pid, name] : table) out.out += fmt::format("{:>7} {}\r\n", pid, name);
    } else if (argv.size() == 5 && argv[1] == "-p" && argv[4] == "comm=") {
      for (const auto& [pid, name] : table)
        if (std::to_string(pid) == argv[2]) out.out = name + "\n";
    } else if (argv.size() == 5 && argv[1] == "-p" && argv[4] == "pid=") {
      if (alive.contains(std::stoi(argv[2]))) out.out = "  " + argv[2] + "\n";
      else out.exit_code = 1;
    } else if (argv.size() == 5 && argv[2] == "%cpu=") {
      if (cpu) out.out = *cpu;
    }
    return out;
  }
  std::size_t count(std::string_view last_word) const {
    std::size_t n = 0;
    for (const auto& c : calls)
      if (!c.empty() && (c.back() == last_word || (c.size() > 2 && c[2] == last_word))) ++n;
    return n;
  }
};

// A sleeper that moves the fake clock and can set the stop flag after a number of sleeps.
class StoppingSleeper final : public core::Sleeper {
 public:
  explicit StoppingSleeper(testing::FakeClock& clock) : clock_(clock) {}
  bool sleep_for(std::chrono::nanoseconds d) override {
    clock_.advance(d);
    ++sleeps;
    if (stop_after && sleeps >= *stop_after) probe_stop_flag().store(true);
    return true;
  }
  void interrupt() override {}
  void reset() override {}
  std::optional<int> stop_after;
  int sleeps = 0;

 private:
  testing::FakeClock& clock_;
};

constexpr std::int32_t kPid = 321;

struct Probe : ::testing::Test {
  platform::FakeAxTree tree;
  FakePs ps;
  testing::FakeClock clock;
  StoppingSleeper sleeper{clock};
  Capture out, err;
  std::function<std::optional<ProbeTarget>()> detect = [] { return std::optional<ProbeTarget>(); };

  void SetUp() override {
    ps.table = {{1, "systemd"}, {kPid, "callapp"}};
    ps.alive = {1, kPid};
    auto window = fake_window("Team call");
    window->add(fake_node("label", "Ada"));
    tree.set_windows(kPid, std::vector{window});
  }

  int run(std::vector<std::string> args) {
    ProbeHost host;
    host.tree = &tree;
    host.ps = [this](const std::vector<std::string>& argv) { return ps.run(argv); };
    host.clock = &clock;
    host.sleeper = &sleeper;
    host.detect = detect;
    host.out_fd = out.fd();
    host.err_fd = err.fd();
    return run_ax_probe(args, host);
  }

  std::size_t count_lines(std::string_view needle) const {
    std::size_t n = 0;
    for (const auto& l : out.lines())
      if (l.find(needle) != std::string::npos) ++n;
    return n;
  }
};

TEST_F(Probe, OptionErrorsNameTheWordAndEndWithTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--interval"}, "orvalo ax-probe: --interval needs a value\n"},
      {{"--pid", "1", "--out"}, "orvalo ax-probe: --out needs a value\n"},
      {{"--interval", "-5"}, "orvalo ax-probe: --interval: not a number: -5\n"},
      {{"--interval", ""}, "orvalo ax-probe: --interval: not a number: \n"},
      {{"--seconds", "+"}, "orvalo ax-probe: --seconds: not a number: +\n"},
      {{"--seconds", "18446744073709551616"}, "orvalo ax-probe: --seconds: not a number: 18446744073709551616\n"},
      {{"--max-nodes", "1e3"}, "orvalo ax-probe: --max-nodes: not a number: 1e3\n"},
      {{"--pid", "12x"}, "orvalo ax-probe: --pid: not a number: 12x\n"},
      {{"--pid", "2147483648"}, "orvalo ax-probe: --pid: not a number: 2147483648\n"},
      {{"--verbose", "--help"}, "orvalo ax-probe: unknown option: --verbose\n\n" + usage_text() + "\n"},
      {{"--Pid", "1"}, "orvalo ax-probe: unknown option: --Pid\n\n" + usage_text() + "\n"},
  };
  for (const auto& c : cases) {
    Capture o, e;
    ProbeHost host;
    host.tree = &tree;
    host.out_fd = o.fd();
    host.err_fd = e.fd();
    EXPECT_EQ(run_ax_probe(c.args, host), 2) << c.args.front();
    EXPECT_EQ(e.text(), c.err);
    EXPECT_EQ(o.text(), "");
  }
  EXPECT_TRUE(ps.calls.empty());
}

TEST_F(Probe, OptionValuesAndHelp) {
  auto parsed = parse_probe_options({"--pid", "-7", "--interval", "+10", "--max-nodes", "5", "--window", "MEET",
                                     "--seconds", "0", "--interval", "700", "--dump", "--no-filter", "--enhance"});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->pid, -7);
  EXPECT_EQ(parsed->interval, 700ms);  // the last value wins
  EXPECT_EQ(parsed->max_nodes, 100u);
  EXPECT_EQ(parsed->window, "meet");
  EXPECT_EQ(parsed->seconds, 0u);
  EXPECT_TRUE(parsed->dump && !parsed->filter && parsed->enhance);
  EXPECT_EQ(parse_probe_options({"--interval", "10"})->interval, 50ms);

  EXPECT_EQ(run({"--help", "--verbose"}), 0);
  EXPECT_EQ(out.text(), usage_text() + "\n");
  EXPECT_EQ(out.lines().size(), 26u);  // 25 lines and the empty one
  EXPECT_EQ(err.text(), "");
}

TEST_F(Probe, HeaderShowsTheFlooredValuesAndTheSummaryCloses) {
  ASSERT_EQ(run({"--pid", std::to_string(kPid), "--interval", "10", "--max-nodes", "5", "--seconds", "1"}), 0);
  const auto lines = out.lines();
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "ax-probe: pid 321 (callapp) · trusted=true · interval 50 ms · 1 s · max 100 nodes/sample");
  EXPECT_EQ(lines[1],
            "ax-probe: attributes AXRole, AXSubrole, AXTitle, AXDescription, AXValue, AXHelp, AXIdentifier, "
            "AXSelected, AXDOMIdentifier, AXDOMClassList");
  EXPECT_EQ(lines[2], "ax-probe: callapp CPU before polling: 1.5%");
  EXPECT_EQ(lines[3], "ax-probe: talk now. Lines: + appeared, - disappeared, · stats. Ctrl-C for the summary.");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "[00:00.000] · first sample: 1 window(s) [\"Team call\"], 2 nodes, 2 facts, walk 0 ms");
  // 20 samples in one second at 50 ms, stats at 10 and 20, then the summary.
  EXPECT_EQ(count_lines(" · s10 nodes=2 facts=2 walk=0ms cpu=1.5%"), 1u);
  EXPECT_EQ(count_lines(" · s20 "), 1u);
  EXPECT_EQ(count_lines("] · s"), 2u);
  const auto n = lines.size();
  EXPECT_EQ(lines[n - 4], "");
  EXPECT_EQ(lines[n - 3], "ax-probe: 20 samples in 1.0 s · walk avg 0 ms, max 0 ms · 0 truncated");
  EXPECT_EQ(lines[n - 2], "ax-probe: callapp CPU after polling: 1.5%");
  EXPECT_EQ(lines[n - 1], "ax-probe: nothing changed between samples.");
  EXPECT_EQ(sleeper.sleeps, 20);
}

TEST_F(Probe, StatsAtTenAndTwentyOfTwentyFiveSamples) {
  ps.cpu.reset();  // no CPU share: no CPU lines and no cpu= field
  ASSERT_EQ(run({"--pid", std::to_string(kPid), "--interval", "480", "--seconds", "12"}), 0);
  EXPECT_EQ(count_lines(" · s10 nodes=2 facts=2 walk=0ms"), 1u);
  EXPECT_EQ(count_lines(" · s20 nodes=2 facts=2 walk=0ms"), 1u);
  EXPECT_EQ(count_lines("] · s"), 2u);
  EXPECT_EQ(count_lines("CPU"), 0u);
  EXPECT_EQ(count_lines("ax-probe: 25 samples in 12.0 s"), 1u);
}

TEST_F(Probe, SecondsZeroRunsUntilCtrlC) {
  sleeper.stop_after = 3;
  ASSERT_EQ(run({"--pid", std::to_string(kPid), "--seconds", "0"}), 0);
  EXPECT_EQ(count_lines("· interval 500 ms · until Ctrl-C · max 6000 nodes/sample"), 1u);
  EXPECT_EQ(count_lines("ax-probe: 3 samples in 1.5 s"), 1u);
}

TEST_F(Probe, PidWinsOverAppAndReadsNoProcessList) {
  ps.table.push_back({kPid + 1, "other"});
  ASSERT_EQ(run({"--app", "other", "--pid", std::to_string(kPid), "--seconds", "1"}), 0);
  EXPECT_EQ(ps.count("pid,comm"), 0u);
  EXPECT_EQ(count_lines("ax-probe: pid 321 (callapp)"), 1u);

  // An unknown pid is still watched, labelled "?".
  Capture o;
  ps.calls.clear();
  ProbeHost host{&tree, [this](const auto& a) { return ps.run(a); }, &clock, &sleeper, detect, o.fd(), err.fd()};
  ASSERT_EQ(run_ax_probe({"--pid", "999", "--seconds", "1"}, host), 0);
  EXPECT_TRUE(o.lines()[0].starts_with("ax-probe: pid 999 (?) · t")) << o.lines()[0];
}

TEST_F(Probe, AppPicksTheExactNameOverAnEarlierPartialOne) {
  ps.table = {{10, "Microsoft Teams"}, {11, "Teams"}, {12, "slack"}};
  ps.alive = {10, 11, 12};
  tree.set_windows(11, std::vector{fake_window("Call")});
  ASSERT_EQ(run({"--app", "teams", "--seconds", "1"}), 0);
  EXPECT_TRUE(out.lines()[0].starts_with("ax-probe: pid 11 (Teams) · t")) << out.lines()[0];

  Capture o;
  ProbeHost host{&tree, [this](const auto& a) { return ps.run(a); }, &clock, &sleeper, detect, o.fd(), err.fd()};
  ASSERT_EQ(run_ax_probe({"--app", "TEAM", "--seconds", "1"}, host), 0);
  EXPECT_TRUE(o.lines()[0].starts_with("ax-probe: pid 10 (Microsoft Teams) · t")) << o.lines()[0];
}

TEST_F(Probe, TargetsThatCannotBeHadEndWithOne) {
  EXPECT_EQ(run({"--app", "zoom \"x\""}), 1);
  EXPECT_EQ(err.text(), "orvalo ax-probe: no running process named like \"zoom \\\"x\\\"\"\n");
  EXPECT_EQ(out.text(), "");

  ps.fails = true;
  Capture e1;
  ProbeHost host{&tree, [this](const auto& a) { return ps.run(a); }, &clock, &sleeper, detect, out.fd(), e1.fd()};
  EXPECT_EQ(run_ax_probe({"--app", "callapp"}, host), 1);
  EXPECT_EQ(e1.text(), "orvalo ax-probe: ps failed: No such file or directory\n");

  Capture e2;
  host.err_fd = e2.fd();
  EXPECT_EQ(run_ax_probe({}, host), 1);
  EXPECT_EQ(e2.text(), "orvalo ax-probe: no call app detected right now — join a call first, or pass --pid / --app\n");
  EXPECT_EQ(out.text(), "");

  // The tree cannot be reached: the header is out, then the error.
  ps.fails = false;
  tree.set_reachable(false);
  Capture e3;
  host.err_fd = e3.fd();
  EXPECT_EQ(run_ax_probe({"--pid", std::to_string(kPid)}, host), 1);
  EXPECT_EQ(e3.text(), "orvalo ax-probe: could not create an AX element for pid 321\n");
  EXPECT_TRUE(out.lines()[0].starts_with("ax-probe: pid 321 (cal")) << out.lines()[0];
}

TEST_F(Probe, NotTrustedEnhanceAndWindowFilterLines) {
  tree.set_trusted(false);
  ASSERT_EQ(run({"--pid", std::to_string(kPid), "--enhance", "--window", "Team", "--seconds", "1"}), 0);
  const auto lines = out.lines();
  EXPECT_NE(lines[0].find("trusted=false"), std::string::npos);
  EXPECT_TRUE(lines[1].starts_with("ax-probe: this process is NOT trusted for Accessibility. Run ")) << lines[1];
  EXPECT_EQ(lines[2], "ax-probe: windows whose title contains \"team\"");
  EXPECT_EQ(lines[4], "ax-probe: set AXEnhancedUserInterface = true → AXError -25205");
  EXPECT_EQ(lines[5], "ax-probe: set AXManualAccessibility = true → AXError -25205");
  EXPECT_EQ(tree.switches(), (std::vector<std::pair<std::string, bool>>{{"AXEnhancedUserInterface", true},
                                                                        {"AXManualAccessibility", true}}));
}

TEST_F(Probe, NoWindowsLineOnceAndLivenessFromTheThirdEmptySample) {
  tree.set_windows(kPid, std::vector{fake_window("Inbox")});
  sleeper.stop_after = 5;
  ASSERT_EQ(run({"--pid", std::to_string(kPid), "--window", "meet", "--seconds", "0"}), 0);
  EXPECT_EQ(count_lines("[00:00.000] · no windows matched (app has 1 window(s): \"Inbox\")"), 1u);
  EXPECT_EQ(count_lines("no windows matched"), 1u);
  EXPECT_EQ(ps.count("pid="), 3u);  // samples 3, 4 and 5
  EXPECT_EQ(count_lines("is gone"), 0u);

  // The process ends: the third empty sample finds it gone and the run closes.
  Capture o;
  ps.calls.clear();
  ps.alive.erase(kPid);
  sleeper.stop_after.reset();
  ProbeHost host{&tree, [this](const auto& a) { return ps.run(a); }, &clock, &sleeper, detect, o.fd(), err.fd()};
  ASSERT_EQ(run_ax_probe({"--pid", std::to_string(kPid), "--window", "meet", "--seconds", "0"}, host), 0);
  const auto lines = o.lines();
  EXPECT_EQ(ps.count("pid="), 1u);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[lines.size() - 5], "[00:01.000] · pid 321 is gone, stopping");
  EXPECT_EQ(lines[lines.size() - 3], "ax-probe: 3 samples in 1.0 s · walk avg 0 ms, max 0 ms · 0 truncated");
}

TEST_F(Probe, FollowModeStopsAtTheSecondMissedCheck) {
  int checks = 0;
  detect = [&]() -> std::optional<ProbeTarget> {
    ++checks;
    if (checks == 1) return ProbeTarget{kPid, "Google Meet in Firefox", std::string("team")};
    if (checks == 3) return ProbeTarget{kPid, "Google Meet in Firefox", std::string("team")};
    return std::nullopt;
  };
  ASSERT_EQ(run({"--seconds", "0"}), 0);
  // Checks at 10 s (miss), 20 s (a call again), 30 s (miss), 40 s (miss: stop).
  EXPECT_EQ(checks, 5);
  EXPECT_EQ(count_lines("ax-probe: pid 321 (Google Meet in Firefox) · trusted=true"), 1u);
  EXPECT_EQ(count_lines("ax-probe: no target given — following the detected call; stops when it ends."), 1u);
  EXPECT_EQ(count_lines("ax-probe: windows whose title contains \"team\""), 1u);
  EXPECT_EQ(count_lines("[00:40.000] · call ended (no call app detected for 20 s), stopping"), 1u);
  EXPECT_EQ(count_lines("ax-probe: 81 samples in 40.0 s"), 1u);

  // --window wins over the filter detection supplies.
  Capture o;
  checks = 0;
  ProbeHost host{&tree, [this](const auto& a) { return ps.run(a); }, &clock, &sleeper, detect, o.fd(), err.fd()};
  ASSERT_EQ(run_ax_probe({"--window", "CALL", "--seconds", "1"}, host), 0);
  EXPECT_EQ(o.lines()[2], "ax-probe: windows whose title contains \"call\"");
}

TEST_F(Probe, CtrlCDuringSelectionGivesTheEmptySummary) {
  ps.on_call = [](const std::vector<std::string>& argv) {
    if (argv.back() == "comm=") probe_stop_flag().store(true);
  };
  ASSERT_EQ(run({"--pid", std::to_string(kPid)}), 0);
  EXPECT_EQ(tree.reads(), 0u);
  EXPECT_EQ(count_lines("ax-probe: 0 samples in 0.0 s · walk avg 0 ms, max 0 ms · 0 truncated"), 1u);
  EXPECT_EQ(out.lines().back(), "ax-probe: nothing changed between samples.");
}

TEST_F(Probe, OutFileGetsTheStandardOutputLinesAndIsAppendedTo) {
  testing::TempEnv env;
  const auto file = env.root() / "probe.log";
  auto label = fake_node("label");
  auto window = fake_window("Team call");
  window->add(label);
  tree.set_windows(kPid, std::vector{window});
  int reads = 0;
  tree.on_read([&] {
    if (++reads % 2 == 0) label->set("AXValue", "00:0" + std::to_string(reads / 2 % 10));
  });

  ASSERT_EQ(run({"--pid", std::to_string(kPid), "--out", file.string(), "--seconds", "3"}), 0);
  const std::string first = out.text();
  EXPECT_EQ(testing::read_file(file), first);
  EXPECT_NE(first.find("~ chatty, muting: label"), std::string::npos);
  EXPECT_NE(first.find("ax-probe: top 1 changing nodes"), std::string::npos);

  // A failing run writes its error to standard error only and leaves the file as it was.
  Capture o, e;
  ProbeHost host{&tree, [this](const auto& a) { return ps.run(a); }, &clock, &sleeper, detect, o.fd(), e.fd()};
  EXPECT_EQ(run_ax_probe({"--app", "nothing-like-it", "--out", file.string()}, host), 1);
  EXPECT_EQ(testing::read_file(file), first);

  Capture o2;
  host.out_fd = o2.fd();
  ASSERT_EQ(run_ax_probe({"--pid", std::to_string(kPid), "--out", file.string(), "--seconds", "1"}, host), 0);
  EXPECT_EQ(testing::read_file(file), first + o2.text());

  Capture o3, e3;
  host.out_fd = o3.fd();
  host.err_fd = e3.fd();
  EXPECT_EQ(run_ax_probe({"--pid", "1", "--out", (env.root() / "missing" / "x.log").string()}, host), 2);
  EXPECT_EQ(e3.text().rfind("orvalo ax-probe: cannot open " + (env.root() / "missing" / "x.log").string() + ": ", 0), 0u);
  EXPECT_EQ(o3.text(), "");
}

TEST(DetectCallTarget, NativeApplicationOrTheBrowserShowingTheCall) {
  platform::FakeCallEvidence source;
  EXPECT_EQ(detect_call_target(source, 1), std::nullopt);

  source.set_processes(std::vector<platform::RunningProcess>{{1, 0, "systemd"}, {42, 1, "zoom"}});
  source.set_audio(platform::AudioClients{.recording_pids = {42}});
  EXPECT_EQ(detect_call_target(source, 1), (ProbeTarget{42, "Zoom", std::nullopt}));

  // A Meet call in the second of two browsers.
  source.set_processes(std::vector<platform::RunningProcess>{{1, 0, "systemd"}, {50, 1, "firefox"}, {60, 1, "chrome"}});
  source.set_audio(platform::AudioClients{.recording_pids = {60}});
  source.set_titles(50, {"Inbox - Mozilla Firefox"});
  source.set_titles(60, {"Meet – abc-defg-hij - Google Chrome"});
  EXPECT_EQ(detect_call_target(source, 1), (ProbeTarget{60, "Google Meet in Google Chrome", std::string("meet")}));
}

}  // namespace
}  // namespace orvalo::ax_probe
