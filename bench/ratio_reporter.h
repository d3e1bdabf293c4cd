// The console reporter of our benchmarks: it keeps each benchmark's mean real time per iteration
// so that main can print how ours compares with its reference in the same run. A benchmark run
// several times (->Repetitions(n) or --benchmark_repetitions=n) counts with its fastest run:
// other work on the machine only ever adds time, so the fastest is the closest to its own cost.
//
// The sides take turns: run_alternating runs every selected benchmark once per round, in the
// order they are registered, so a round is "ours, reference" and the rounds go A B A B ... A busy
// moment on the machine then falls on both sides alike instead of on all the runs of one of them.
//
//   int rounds = alternation_rounds(argc, argv, 3);  // before benchmark::Initialize
//   benchmark::Initialize(&argc, argv);
//   RatioReporter reporter;
//   reporter.run_alternating(rounds);
//   reporter.print_ratio("filter chain / raw PCRE2 passes", "BM_FilterChain", "BM_RawPcre2Passes");
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The number of alternating rounds asked for on the command line ("--benchmark_repetitions=N" or
// "--rounds=N", taken out of argv so that the library does not run N repetitions of one side in a
// row), or `fallback`. A number that is not a positive integer up to 1000 gives `fallback`.
inline int alternation_rounds(int& argc, char** argv, int fallback) {
  int rounds = fallback;
  int kept = 0;
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    const char* value = nullptr;
    for (const char* flag : {"--benchmark_repetitions=", "--rounds="})
      if (i > 0 && std::strncmp(a, flag, std::strlen(flag)) == 0) value = a + std::strlen(flag);
    if (!value) {
      argv[kept++] = argv[i];
      continue;
    }
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    if (end != value && *end == '\0' && n >= 1 && n <= 1000) rounds = static_cast<int>(n);
  }
  argc = kept;
  argv[kept] = nullptr;
  return rounds;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Runs the selected benchmarks `rounds` times in turn (all once, then all again, ...); each
  // benchmark counts with its fastest round. Returns the number of benchmark runs made.
  std::size_t run_alternating(int rounds) {
    std::size_t runs = 0;
    for (int r = 0; r < rounds; ++r) runs += benchmark::RunSpecifiedBenchmarks(this);
    return runs;
  }

  // The machine and library context, printed once however many rounds run.
  bool ReportContext(const Context& context) override {
    if (context_printed_) return true;
    context_printed_ = true;
    return ConsoleReporter::ReportContext(context);
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations <= 0 || r.error_occurred) continue;
      const double seconds = r.real_accumulated_time / static_cast<double>(r.iterations);
      const std::string name = without_repeats(r.benchmark_name());
      auto [it, fresh] = seconds_.try_emplace(name, seconds);
      if (!fresh && seconds < it->second) it->second = seconds;
      first_of_.try_emplace(name.substr(0, name.find('/')), name);  // "BM_X/iterations:5" as "BM_X" too
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Mean real seconds per iteration of the benchmark `name` (its full name, or the part before the
  // first '/'; the fastest of its repetitions), when it ran.
  std::optional<double> seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    if (it == seconds_.end()) {
      const auto first = first_of_.find(name);
      if (first != first_of_.end()) it = seconds_.find(first->second);
    }
    if (it == seconds_.end()) return std::nullopt;
    return it->second;
  }

  // Prints "ratio <label> <ours / reference>" when both ran.
  void print_ratio(const std::string& label, const std::string& ours, const std::string& reference) const {
    const auto a = seconds(ours), b = seconds(reference);
    if (a && b && *b > 0) std::printf("ratio %-45s %.2f\n", label.c_str(), *a / *b);
  }

 private:
  // The name without its "/repeats:N" part, so that it is looked up as it would be without one.
  static std::string without_repeats(std::string name) {
    const auto at = name.find("/repeats:");
    if (at == std::string::npos) return name;
    const auto end = name.find('/', at + 1);
    return name.erase(at, end == std::string::npos ? std::string::npos : end - at);
  }

  bool context_printed_ = false;
  std::map<std::string, double> seconds_;             // by full name
  std::map<std::string, std::string> first_of_;       // the part before '/': the first full name
};
