// Live-session discovery over /proc against the one `ps -eo pid=,ppid=,comm=` run it replaces,
// with five stand-in agents (shell scripts named after agent programs, each in a project folder)
// running for the whole run; the ratio is printed after the runs.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/program.h"
#include "live_agent/live_agent.h"
#include "ratio_reporter.h"
#include "silent_log.h"
#include "support/script_child.h"

namespace {

namespace fs = std::filesystem;

void BM_FindLiveSessionsOverProc(benchmark::State& state) {
  std::size_t found = 0;
  for (auto _ : state) {
    auto sessions = orvalo::live_agent::find_live_sessions(static_cast<std::int32_t>(::getpid()));
    found = sessions.size();
    benchmark::DoNotOptimize(sessions);
  }
  state.counters["sessions"] = static_cast<double>(found);
}

void BM_OnePsSpawn(benchmark::State& state) {
  std::size_t rows = 0;
  for (auto _ : state) {
    auto ran = orvalo::core::run_program({"ps", "-eo", "pid=,ppid=,comm="});
    if (!ran) {
      state.SkipWithError("ps cannot be started");
      break;
    }
    auto table = orvalo::live_agent::parse_process_table(ran->out);
    rows = table.size();
    benchmark::DoNotOptimize(table);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

BENCHMARK(BM_FindLiveSessionsOverProc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnePsSpawn)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const auto silence = silence_logs();
  const fs::path root = fs::temp_directory_path() / ("orvalo-live-sessions-bench-" + std::to_string(::getpid()));
  std::vector<std::unique_ptr<orvalo::testing::ScriptChild>> agents;
  const char* programs[] = {"claude", "codex", "gemini", "opencode", "grok"};
  for (int i = 0; i < 5; ++i)
    agents.push_back(std::make_unique<orvalo::testing::ScriptChild>(root / ("project-" + std::to_string(i)), programs[i]));
  // Every stand-in has become its script before the runs start.
  for (const auto& a : agents)
    for (int tries = 0; tries < 1000 && !a->running_as(programs[&a - &agents[0]]); ++tries) ::usleep(1000);

  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("find_live_sessions over /proc / one ps spawn", "BM_FindLiveSessionsOverProc", "BM_OnePsSpawn");
  agents.clear();
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
