// Memory of the application at rest, in one program with two parts, each against its goal:
//
// The desktop application as a new user leaves it: `orvalo` from a plain start (no settings file,
// no speech model: the first run is on screen) on a private X server, left idle. After one minute
// (and, with ORVALO_BENCH_TEN_MINUTES=1, after ten) it prints the proportional (Pss) and resident
// (Rss) memory of every process of the application's tree, from /proc/<pid>/smaps_rollup: the
// core and the web engine's processes it started, with the sums and the goals (the whole tree at
// most 150 MB Pss and 500 MB Rss), the largest mappings and how the pages are drawn. A page of a
// library that other programs map as well counts in Pss by the share of each, so the Pss of the
// same tree is lower while other WebKitGTK programs run beside it: the private figure (pages of
// no other process) does not move with them.
//
// The core without a display: `orvalo` started headless (a temporary HOME and XDG folders, as the
// end-to-end tests run it), measured once it has published its runtime state and its resident
// size has settled, against a minimal program that links GTK 3 and idles, started the same way;
// the two alternate round by round. Prints both VmRSS figures with the load, the means, the ratio
// and the largest mappings of `orvalo` (Rss per file).
//
// Both parts run in a session bus of their own, which ends with the run.
//
//   build/bench/idle_memory_bench [--rounds=N]        (N headless rounds of each side, default 3)
//   build/bench/idle_memory_bench --only=desktop      (or --only=headless)
//   ORVALO_BENCH_TEN_MINUTES=1 build/bench/idle_memory_bench --only=desktop
//   ORVALO_BENCH_APP=/other/bin/orvalo build/bench/idle_memory_bench   (another build's program)
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/build_paths.h"
#include "support/orvalo_instance.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvalo::testing::eventually;

constexpr double kGoalPssMb = 150.0;
constexpr double kGoalRssMb = 500.0;
constexpr double kGoalHeadlessRssMb = 40.0;
constexpr const char* kInsideBus = "ORVALO_BENCH_INSIDE_BUS";

std::optional<fs::path> other_binary() {
  if (const char* other = std::getenv("ORVALO_BENCH_APP"); other && *other) return fs::path(other);
  return std::nullopt;
}

// The parent pid and the command name of `pid`, from /proc/<pid>/stat.
std::optional<std::pair<pid_t, std::string>> parent_and_name(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  std::istringstream rest(text.substr(close + 2));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return std::make_pair(parent, text.substr(open + 1, close - open - 1));
}

// `root` and every process below it, with their names.
std::vector<std::pair<pid_t, std::string>> process_tree(pid_t root) {
  std::map<pid_t, std::pair<pid_t, std::string>> all;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (auto info = parent_and_name(pid)) all.emplace(pid, *info);
  }
  std::vector<std::pair<pid_t, std::string>> tree;
  if (auto it = all.find(root); it != all.end()) tree.emplace_back(root, it->second.second);
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, info] : all)
      if (info.first == tree[i].first) tree.emplace_back(pid, info.second);
  }
  return tree;
}

struct Memory {
  long pss_kb = 0;
  long rss_kb = 0;
  long private_kb = 0;  // Private_Clean + Private_Dirty: what no other process shares
};

// Pss and Rss of one process from its smaps_rollup; nullopt when it is gone or unreadable.
std::optional<Memory> memory_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  if (!in) return std::nullopt;
  Memory m;
  bool seen = false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    long kb = 0;
    words >> key >> kb;
    if (key == "Pss:") m.pss_kb = kb, seen = true;
    if (key == "Rss:") m.rss_kb = kb;
    if (key == "Private_Clean:" || key == "Private_Dirty:") m.private_kb += kb;
  }
  if (!seen) return std::nullopt;
  return m;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line;
}

// `field` ("Pss:", "Rss:") per mapped file name of `pid` (anonymous mappings by their kind),
// largest first.
std::vector<std::pair<long, std::string>> by_mapping(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, long> kb;
  std::string line, current = "[anon]";
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first.find('-') != std::string::npos && first.back() != ':') {
      std::string perms, offset, dev, inode, path;
      words >> perms >> offset >> dev >> inode;
      std::getline(words, path);
      const auto start = path.find_first_not_of(' ');
      path = start == std::string::npos ? "[anon]" : path.substr(start);
      current = path.starts_with("/") ? fs::path(path).filename().string() : path;
    } else if (first == field) {
      long v = 0;
      words >> v;
      kb[current] += v;
    }
  }
  std::vector<std::pair<long, std::string>> out;
  for (const auto& [name, v] : kb) out.emplace_back(v, name);
  std::sort(out.rbegin(), out.rend());
  return out;
}

// Prints the tree's figures; true when both sums are within their goals.
bool report(pid_t root, const std::string& when) {
  Memory total;
  std::printf("\n%s (load %s)\n", when.c_str(), load_average().c_str());
  std::printf("  %8s %10s %10s %10s  %s\n", "pid", "Pss MB", "Rss MB", "Private MB", "process");
  for (const auto& [pid, name] : process_tree(root)) {
    const auto m = memory_of(pid);
    if (!m) continue;
    total.pss_kb += m->pss_kb;
    total.rss_kb += m->rss_kb;
    total.private_kb += m->private_kb;
    std::printf("  %8d %10.1f %10.1f %10.1f  %s\n", pid, m->pss_kb / 1024.0, m->rss_kb / 1024.0, m->private_kb / 1024.0,
                name.c_str());
  }
  for (const bool web : {false, true}) {
    // The core's and the largest other process's biggest mappings: where the memory goes.
    pid_t pid = root;
    if (web) {
      long most = -1;
      for (const auto& [p, name] : process_tree(root))
        if (auto m = memory_of(p); p != root && m && m->pss_kb > most) most = m->pss_kb, pid = p;
      if (most < 0) break;
    }
    std::printf("  largest mappings of %d (Pss MB):", pid);
    const auto mappings = by_mapping(pid, "Pss:");
    for (std::size_t i = 0; i < std::min<std::size_t>(8, mappings.size()); ++i)
      std::printf(" %s %.1f;", mappings[i].second.c_str(), mappings[i].first / 1024.0);
    std::printf("\n");
  }
  const double pss = total.pss_kb / 1024.0, rss = total.rss_kb / 1024.0;
  std::printf("  %8s %10.1f %10.1f %10.1f  whole tree (goal: Pss <= %.0f MB, Rss <= %.0f MB)\n", "", pss, rss,
              total.private_kb / 1024.0, kGoalPssMb, kGoalRssMb);
  std::printf("idle %s: Pss %.1f MB, Rss %.1f MB: %s\n", when.c_str(), pss, rss,
              pss <= kGoalPssMb && rss <= kGoalRssMb ? "within the goals" : "OVER a goal");
  std::fflush(stdout);
  return pss <= kGoalPssMb && rss <= kGoalRssMb;
}

// ------------------------------------------------------------ the desktop tree

// The log's line on how the pages are drawn, or "" when it has none.
std::string rendering_line(const std::string& log) {
  const auto at = log.find("Pages are drawn");
  if (at == std::string::npos) return "";
  return log.substr(at, log.find('\n', at) - at);
}

// 0 within the goals, 2 over one, 1 when the run failed.
int run_desktop() {
  orvalo::testing::Xvfb x;
  if (!x.start()) {
    std::fprintf(stderr, "Xvfb did not start: %s\n", x.error().c_str());
    return 1;
  }
  orvalo::testing::TempEnv env;
  env.set("DISPLAY", x.display());
  orvalo::testing::OrvaloInstance app(env, {.env = {{"ORVALO_SHELL", std::nullopt},
                                                    {"ORVALO_TEST_HOOKS", std::nullopt},
                                                    {"ORVALO_HEADLESS_RECORD", std::nullopt},
                                                    {"ORVALO_SIGNAL_CONTROL", std::nullopt},
                                                    {"WEBKIT_DISABLE_COMPOSITING_MODE", std::nullopt},
                                                    {"WAYLAND_DISPLAY", std::nullopt}},
                                            .binary = other_binary()});
  if (!app.start()) {
    std::fprintf(stderr, "could not start orvalo\n");
    return 1;
  }
  if (!app.wait_until_ready(90s)) {
    std::fprintf(stderr, "orvalo did not become ready:\n%s\n%s\n", app.output().c_str(), app.log().c_str());
    return 1;
  }
  const bool ten = [] {
    const char* v = std::getenv("ORVALO_BENCH_TEN_MINUTES");
    return v && std::strcmp(v, "1") == 0;
  }();
  const auto started = std::chrono::steady_clock::now();
  std::printf("\ndesktop application at rest\n");
  bool within = true;
  for (int minutes : ten ? std::vector<int>{1, 10} : std::vector<int>{1}) {
    std::this_thread::sleep_until(started + std::chrono::minutes(minutes));
    if (::kill(app.pid(), 0) != 0) {
      std::fprintf(stderr, "orvalo ended while idle:\n%s\n", app.log().c_str());
      return 1;
    }
    within = report(app.pid(), "after " + std::to_string(minutes) + " min") && within;
  }
  if (const std::string line = rendering_line(app.log()); !line.empty()) std::printf("  %s\n", line.c_str());
  app.stop();
  return within ? 0 : 2;
}

// ------------------------------------------------------------ the core without a display

// A field of /proc/<pid>/status in kB, or nullopt when the process is gone.
std::optional<long> status_kb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return std::nullopt;
}

// VmRSS once it has settled: the last four readings, 250 ms apart, within 256 kB of each other
// (15 s at most; then the last reading). nullopt when the process ended.
std::optional<long> settled_rss_kb(pid_t pid) {
  std::deque<long> last;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  for (;;) {
    const auto rss = status_kb(pid, "VmRSS");
    if (!rss) return std::nullopt;
    last.push_back(*rss);
    if (last.size() > 4) last.pop_front();
    if (last.size() == 4) {
      const auto [lo, hi] = std::minmax_element(last.begin(), last.end());
      if (*hi - *lo < 256) return *rss;
    }
    if (std::chrono::steady_clock::now() >= deadline) return *rss;
    std::this_thread::sleep_for(250ms);
  }
}

// The headless core's settled VmRSS in MB (its largest mappings into `mappings`), or nullopt.
std::optional<double> headless_orvalo_mb(std::vector<std::pair<long, std::string>>& mappings) {
  orvalo::testing::TempEnv env;
  orvalo::testing::OrvaloInstance app(env, {.env = {{"ORVALO_SHELL", "headless"},
                                                    {"DISPLAY", std::nullopt},
                                                    {"WAYLAND_DISPLAY", std::nullopt},
                                                    {"ORVALO_OAUTH_CALLBACK_PORT", "0"}},
                                            .binary = other_binary()});
  if (!app.start() || !app.wait_until_ready()) {
    std::fprintf(stderr, "orvalo (headless) did not become ready:\n%s\n", app.log().c_str());
    return std::nullopt;
  }
  if (!eventually([&] { return app.published_pid() == app.pid(); })) {
    std::fprintf(stderr, "orvalo (headless) published no runtime state\n");
    return std::nullopt;
  }
  const auto kb = settled_rss_kb(app.pid());
  if (!kb) return std::nullopt;
  mappings = by_mapping(app.pid(), "Rss:");
  app.stop();
  return static_cast<double>(*kb) / 1024.0;
}

// The minimal GTK program's settled VmRSS in MB, or nullopt.
std::optional<double> minimal_gtk_mb() {
  orvalo::testing::TempEnv env;
  env.set("DISPLAY", std::nullopt);
  env.set("WAYLAND_DISPLAY", std::nullopt);
  const fs::path ready = env.root() / "ready";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(ORVALO_BENCH_MINIMAL_GTK, ORVALO_BENCH_MINIMAL_GTK, ready.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) return std::nullopt;
  std::optional<double> mb;
  if (eventually([&] { return fs::exists(ready) && !orvalo::testing::read_file(ready).empty(); })) {
    if (const auto kb = settled_rss_kb(pid)) mb = static_cast<double>(*kb) / 1024.0;
  } else {
    std::fprintf(stderr, "the minimal GTK program did not start\n");
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return mb;
}

double mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? 0 : s / static_cast<double>(v.size());
}

// 0 within the goal, 2 over it, 1 when the run failed.
int run_headless(int rounds) {
  std::vector<double> ours, minimal;
  std::vector<std::pair<long, std::string>> mappings;
  std::printf("\nheadless core at rest (VmRSS, MB)\n");
  for (int round = 0; round < rounds; ++round) {
    // Odd rounds start with the reference, so a change of the machine's load falls on both.
    const bool reference_first = round % 2 == 1;
    for (int side = 0; side < 2; ++side) {
      const bool is_reference = (side == 0) == reference_first;
      const auto mb = is_reference ? minimal_gtk_mb() : headless_orvalo_mb(mappings);
      if (!mb) return 1;
      (is_reference ? minimal : ours).push_back(*mb);
      std::printf("  round %d %-8s %7.1f MB  (load %s)\n", round + 1, is_reference ? "minimal" : "orvalo", *mb,
                  load_average().c_str());
      std::fflush(stdout);
    }
  }
  std::printf("  largest mappings of orvalo (Rss MB):");
  for (std::size_t i = 0; i < std::min<std::size_t>(12, mappings.size()); ++i)
    std::printf(" %s %.1f;", mappings[i].second.c_str(), static_cast<double>(mappings[i].first) / 1024.0);
  std::printf("\nidle resident memory: orvalo headless %.1f MB, minimal GTK program %.1f MB (goal: orvalo < %.0f MB)\n",
              mean(ours), mean(minimal), kGoalHeadlessRssMb);
  std::printf("ratio %-45s %.2f\n", "idle VmRSS orvalo / minimal GTK", mean(ours) / mean(minimal));
  std::fflush(stdout);
  return mean(ours) < kGoalHeadlessRssMb ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
    else if (std::strncmp(argv[i], "--only=", 7) == 0) only = argv[i] + 7;
    else {
      std::fprintf(stderr, "usage: %s [--rounds=N] [--only=desktop|headless]\n", argv[0]);
      return 1;
    }
  }
  if (!only.empty() && only != "desktop" && only != "headless") {
    std::fprintf(stderr, "--only takes desktop or headless\n");
    return 1;
  }
  if (!std::getenv(kInsideBus)) {
    // A session bus of our own (the application and the web engine talk on it), which ends with us.
    ::setenv(kInsideBus, "1", 1);
    const std::string self = fs::canonical("/proc/self/exe").string();
    std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--"),
                            const_cast<char*>(self.c_str())};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("dbus-run-session", args.data());
    std::fprintf(stderr, "could not run dbus-run-session: %s\n", std::strerror(errno));
    return 1;
  }
  // 1 when a part failed, else 2 when a part is over its goal.
  int status = 0;
  for (const auto& [part, run] : {std::pair<std::string, int (*)(int)>{"headless", &run_headless},
                                  std::pair<std::string, int (*)(int)>{"desktop", [](int) { return run_desktop(); }}}) {
    if (!only.empty() && only != part) continue;
    const int result = run(rounds);
    if (result == 1) return 1;
    status = std::max(status, result);
  }
  return status;
}
