// The desktop application at rest, as a new user leaves it: `orvalo` from a plain start (no
// settings file, no speech model: the first run is on screen) on a private X server with a session
// bus of its own, left idle. After one minute (and, with ORVALO_BENCH_TEN_MINUTES=1, after ten) it
// prints the proportional (Pss) and resident (Rss) memory of every process of the application's
// tree, from /proc/<pid>/smaps_rollup: the core and the web engine's processes it started, with
// the sums and the goals (the whole tree at most 150 MB Pss and 500 MB Rss). A page of a library
// that other programs map as well counts in Pss by the share of each, so the Pss of the same tree
// is lower while other WebKitGTK programs run beside it: the private figure (pages of no other
// process) does not move with them.
//
//   build/bench/app_idle_memory_bench
//   ORVALO_BENCH_TEN_MINUTES=1 build/bench/app_idle_memory_bench
//   ORVALO_BENCH_APP=/other/bin/orvalo build/bench/app_idle_memory_bench   (another build's program)
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/orvalo_instance.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kGoalPssMb = 150.0;
constexpr double kGoalRssMb = 500.0;
constexpr const char* kInsideBus = "ORVALO_BENCH_INSIDE_BUS";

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

// Pss per mapped file name of `pid` (anonymous mappings by their kind), largest first.
std::vector<std::pair<long, std::string>> pss_by_mapping(pid_t pid) {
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
    } else if (first == "Pss:") {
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
    const auto mappings = pss_by_mapping(pid);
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

int run_inside_bus() {
  orvalo::testing::Xvfb x;
  if (!x.start()) {
    std::fprintf(stderr, "Xvfb did not start: %s\n", x.error().c_str());
    return 1;
  }
  ::setenv("DISPLAY", x.display().c_str(), 1);
  orvalo::testing::TempEnv env;
  std::optional<fs::path> binary;
  if (const char* other = std::getenv("ORVALO_BENCH_APP"); other && *other) binary = fs::path(other);
  orvalo::testing::OrvaloInstance app(env, {.env = {{"ORVALO_SHELL", std::nullopt},
                                                    {"ORVALO_TEST_HOOKS", std::nullopt},
                                                    {"ORVALO_HEADLESS_RECORD", std::nullopt},
                                                    {"ORVALO_SIGNAL_CONTROL", std::nullopt},
                                                    {"WAYLAND_DISPLAY", std::nullopt}},
                                            .binary = binary});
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
  bool within = true;
  for (int minutes : ten ? std::vector<int>{1, 10} : std::vector<int>{1}) {
    std::this_thread::sleep_until(started + std::chrono::minutes(minutes));
    if (::kill(app.pid(), 0) != 0) {
      std::fprintf(stderr, "orvalo ended while idle:\n%s\n", app.log().c_str());
      return 1;
    }
    within = report(app.pid(), "after " + std::to_string(minutes) + " min") && within;
  }
  app.stop();
  return within ? 0 : 2;
}

}  // namespace

int main(int, char** argv) {
  if (std::getenv(kInsideBus)) return run_inside_bus();
  // A session bus of our own (the application and the web engine talk on it), which ends with us.
  ::setenv(kInsideBus, "1", 1);
  const std::string self = fs::canonical("/proc/self/exe").string();
  ::execlp("dbus-run-session", "dbus-run-session", "--", self.c_str(), static_cast<char*>(nullptr));
  std::fprintf(stderr, "could not run dbus-run-session: %s\n", std::strerror(errno));
  (void)argv;
  return 1;
}
