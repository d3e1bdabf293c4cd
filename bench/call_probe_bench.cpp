// One tick of call detection's probe on the Linux evidence layer with no call running (the
// process table from /proc, the inhibitor listing, the sound server's clients) against one spawn
// of `ps -e -o pid,comm`, the process list the probe would otherwise start a program for, in the
// same run. A large ratio means a tick costs more than one helper program does.
//
//   build/bench/call_probe_bench [--rounds=N]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "core/program.h"
#include "meeting_apps/probe.h"
#include "ratio_reporter.h"

namespace {

void BM_ProbeTick(benchmark::State& state) {
  auto& source = orvalo::meeting_apps::default_call_evidence();
  for (auto _ : state) benchmark::DoNotOptimize(orvalo::meeting_apps::probe_meeting_apps(source, ::getpid()));
}
BENCHMARK(BM_ProbeTick)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_PsSpawn(benchmark::State& state) {
  for (auto _ : state) {
    auto ran = orvalo::core::run_program({"ps", "-e", "-o", "pid,comm"});
    if (!ran || ran->exit_code != 0) {
      state.SkipWithError("ps failed");
      return;
    }
    benchmark::DoNotOptimize(ran->out);
  }
}
BENCHMARK(BM_PsSpawn)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("probe tick / ps spawn", "BM_ProbeTick", "BM_PsSpawn");
  benchmark::Shutdown();
  return 0;
}
