// Resident memory of the application at rest: `orvalo` started headless (no display, a temporary
// HOME and XDG folders, as the end-to-end tests run it), measured once its start-up has shown
// the main window, published its runtime state and its resident size has settled; against a
// minimal program that links GTK 3 and idles, started the same way. Prints both VmRSS figures,
// the ratio and the largest mappings of `orvalo` (Rss per file, from /proc/<pid>/smaps).
//
//   build/bench/idle_memory_bench [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using orvalo::testing::eventually;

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
// (15 s at most; then the last reading).
long settled_rss_kb(pid_t pid) {
  std::deque<long> last;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (;;) {
    const auto rss = status_kb(pid, "VmRSS");
    if (!rss) throw std::runtime_error("the process ended");
    last.push_back(*rss);
    if (last.size() > 4) last.pop_front();
    if (last.size() == 4) {
      const auto [lo, hi] = std::minmax_element(last.begin(), last.end());
      if (*hi - *lo < 256) return *rss;
    }
    if (std::chrono::steady_clock::now() >= deadline) return *rss;
    ::usleep(250'000);
  }
}

// Rss per mapped file name (anonymous mappings as "[anon]"), largest first.
std::vector<std::pair<long, std::string>> rss_by_mapping(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, long> kb;
  std::string line, current = "[anon]";
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first.find('-') != std::string::npos && first.find(':') == std::string::npos) {
      std::string perms, offset, dev, inode, path;
      words >> perms >> offset >> dev >> inode >> path;
      current = path.empty() ? "[anon]" : fs::path(path).filename().string();
    } else if (first == "Rss:") {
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

struct Figures {
  std::vector<double> mb;
  double mean() const {
    double s = 0;
    for (double v : mb) s += v;
    return mb.empty() ? 0 : s / static_cast<double>(mb.size());
  }
};
Figures g_orvalo, g_minimal;
std::vector<std::pair<long, std::string>> g_mappings;

void BM_HeadlessOrvaloIdleRss(benchmark::State& state) {
  for (auto _ : state) {
    orvalo::testing::TempEnv env;
    orvalo::testing::OrvaloInstance app(env, {.env = {{"ORVALO_SHELL", "headless"},
                                                      {"DISPLAY", std::nullopt},
                                                      {"WAYLAND_DISPLAY", std::nullopt},
                                                      {"ORVALO_OAUTH_CALLBACK_PORT", "0"}}});
    if (!app.start()) throw std::runtime_error("could not start orvalo");
    if (!app.wait_until_ready()) throw std::runtime_error("orvalo did not become ready: " + app.log());
    if (!eventually([&] { return app.published_pid() == app.pid(); }))
      throw std::runtime_error("no runtime state was published");
    const long kb = settled_rss_kb(app.pid());
    g_mappings = rss_by_mapping(app.pid());
    g_orvalo.mb.push_back(static_cast<double>(kb) / 1024.0);
    state.counters["VmRSS_MB"] = static_cast<double>(kb) / 1024.0;
    app.stop();
  }
}
BENCHMARK(BM_HeadlessOrvaloIdleRss)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MinimalGtkProgramIdleRss(benchmark::State& state) {
  for (auto _ : state) {
    orvalo::testing::TempEnv env;
    env.set("DISPLAY", std::nullopt);
    env.set("WAYLAND_DISPLAY", std::nullopt);
    const fs::path ready = env.root() / "ready";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(ORVALO_BENCH_MINIMAL_GTK, ORVALO_BENCH_MINIMAL_GTK, ready.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid < 0) throw std::runtime_error("could not start the minimal GTK program");
    if (!eventually([&] { return fs::exists(ready) && !orvalo::testing::read_file(ready).empty(); }))
      throw std::runtime_error("the minimal GTK program did not start");
    const long kb = settled_rss_kb(pid);
    g_minimal.mb.push_back(static_cast<double>(kb) / 1024.0);
    state.counters["VmRSS_MB"] = static_cast<double>(kb) / 1024.0;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
}
BENCHMARK(BM_MinimalGtkProgramIdleRss)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (!g_orvalo.mb.empty() && !g_minimal.mb.empty()) {
    std::printf("largest mappings of orvalo (Rss):\n");
    for (std::size_t i = 0; i < std::min<std::size_t>(12, g_mappings.size()); ++i)
      std::printf("  %8.1f MB  %s\n", static_cast<double>(g_mappings[i].first) / 1024.0, g_mappings[i].second.c_str());
    std::printf("idle resident memory: orvalo headless %.1f MB, minimal GTK program %.1f MB (goal: orvalo < 40 MB)\n",
                g_orvalo.mean(), g_minimal.mean());
    std::printf("ratio %-45s %.2f\n", "idle VmRSS orvalo / minimal GTK", g_orvalo.mean() / g_minimal.mean());
  }
  benchmark::Shutdown();
  return 0;
}
