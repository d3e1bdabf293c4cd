// Quick Ask's route before the chat turn on a 200-character question that no rule decides (so
// every pattern runs, the project names are looked for and the verdict is reached; the verdict
// here is a stub, the model call is not measured), with the patterns compiled once before the
// runs. References on the same text: one memchr pass, and nine of them (one per pattern plus the
// lower-casing). The ratios and the microseconds per question are printed after the runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "route/route.h"

namespace {

namespace route = orvalo::route;

const std::string& question() {
  static const std::string text = [] {
    std::string q =
        "Remind me to stretch my legs and drink some water after lunch, then again around four, because sitting "
        "still for hours makes my back stiff and I always forget to get up and walk around the room for a bit";
    q.resize(200, '.');
    return q;
  }();
  return text;
}

const std::vector<std::string> kProjects = {"orvalo-desktop", "Website"};

void BM_RouteQuestion(benchmark::State& state) {
  const route::VerdictFunction stub = [](std::string_view) -> route::VerdictResult { return route::Verdict::Answer; };
  const std::string& q = question();
  if (route::route_question(q, kProjects, true, stub) != route::RouteDecision::ChatTurn)
    state.SkipWithError("the question was decided by a rule");
  for (auto _ : state) {
    auto decision = route::route_question(q, kProjects, true, stub);
    benchmark::DoNotOptimize(decision);
  }
}

// Reference: one memchr over the question for a byte it does not hold.
void BM_MemchrScan(benchmark::State& state) {
  const std::string& q = question();
  for (auto _ : state) {
    benchmark::DoNotOptimize(q.data());
    const void* hit = std::memchr(q.data(), '\x01', q.size());
    benchmark::DoNotOptimize(hit);
  }
}

// Reference: nine such passes, as many as the route makes over the text.
void BM_NineMemchrScans(benchmark::State& state) {
  const std::string& q = question();
  for (auto _ : state) {
    for (int i = 0; i < 9; ++i) {
      benchmark::DoNotOptimize(q.data());
      const void* hit = std::memchr(q.data(), '\x01' + i, q.size());
      benchmark::DoNotOptimize(hit);
    }
  }
}

BENCHMARK(BM_RouteQuestion);
BENCHMARK(BM_MemchrScan);
BENCHMARK(BM_NineMemchrScans);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  // Compile the patterns before any run.
  (void)route::maybe_answerable("warm up");
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("route 200-char question / one memchr pass", "BM_RouteQuestion", "BM_MemchrScan");
  reporter.print_ratio("route 200-char question / nine memchr passes", "BM_RouteQuestion", "BM_NineMemchrScans");
  if (const auto s = reporter.seconds("BM_RouteQuestion")) std::printf("route: %.2f us per question\n", *s * 1e6);
  benchmark::Shutdown();
  return 0;
}
