// The console reporter of our benchmarks: it keeps each benchmark's mean real time per iteration
// so that main can print how ours compares with its reference in the same run.
//
//   RatioReporter reporter;
//   benchmark::RunSpecifiedBenchmarks(&reporter);
//   reporter.print_ratio("filter chain / raw PCRE2 passes", "BM_FilterChain", "BM_RawPcre2Passes");
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations <= 0 || r.error_occurred) continue;
      const double seconds = r.real_accumulated_time / static_cast<double>(r.iterations);
      const std::string name = r.benchmark_name();
      seconds_[name] = seconds;
      seconds_.try_emplace(name.substr(0, name.find('/')), seconds);  // "BM_X/iterations:5" as "BM_X" too
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Mean real seconds per iteration of the benchmark `name` (its full name, or the part before the
  // first '/'), when it ran.
  std::optional<double> seconds(const std::string& name) const {
    const auto it = seconds_.find(name);
    if (it == seconds_.end()) return std::nullopt;
    return it->second;
  }

  // Prints "ratio <label> <ours / reference>" when both ran.
  void print_ratio(const std::string& label, const std::string& ours, const std::string& reference) const {
    const auto a = seconds(ours), b = seconds(reference);
    if (a && b && *b > 0) std::printf("ratio %-45s %.2f\n", label.c_str(), *a / *b);
  }

 private:
  std::map<std::string, double> seconds_;
};
