// The `status` mode as a status bar runs it: 200 one-shot `orvalo status` processes (fork, exec,
// read runtime-state.json, answer, exit) against 200 runs of a minimal C program that reads and
// prints the same file, in the same temporary HOME. A large ratio means the entry path of the
// executable does work the status mode does not need (start-up of the shell, logging, settings).
//
//   build/bench/status_command_bench [--rounds=N]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "support/build_paths.h"
#include "support/temp_env.h"

namespace {

constexpr int kRuns = 200;

// Runs `argv` with its output on /dev/null; its exit status.
int run_quietly(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    std::vector<char*> raw;
    for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A temporary HOME whose runtime-state.json names this (live) process.
struct Published {
  orvalo::testing::TempEnv env;
  Published() {
    orvalo::testing::write_file(env.data_home() / "com.tesk.orvalo" / "runtime-state.json",
                                "{\"schema\":1,\"pid\":" + std::to_string(::getpid()) +
                                    ",\"version\":\"1.0.0\",\"phase\":\"idle\",\"meeting_active\":true,"
                                    "\"meeting_paused\":false,\"meeting_recorded_ms\":754000,"
                                    "\"updated_at\":1767225600000,\"phase_since\":1767225600000,\"last_text\":null,"
                                    "\"last_text_at\":null,\"next_meeting\":null,\"next_meeting_link\":null}");
  }
};

void run_many(benchmark::State& state, const std::vector<std::string>& argv) {
  Published published;
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) {
      if (run_quietly(argv) != 0) {
        state.SkipWithError((argv[0] + " failed").c_str());
        return;
      }
    }
  }
  state.counters["seconds_per_run"] =
      benchmark::Counter(static_cast<double>(kRuns) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_OrvaloStatus200(benchmark::State& state) { run_many(state, {ORVALO_BENCH_BIN, "status"}); }
BENCHMARK(BM_OrvaloStatus200)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MinimalReader200(benchmark::State& state) { run_many(state, {ORVALO_BENCH_MINIMAL_STATUS_READER}); }
BENCHMARK(BM_MinimalReader200)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("200 x orvalo status / minimal C reader", "BM_OrvaloStatus200", "BM_MinimalReader200");
  benchmark::Shutdown();
  return 0;
}
