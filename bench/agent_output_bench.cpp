// The coding-agent runner against an agent that floods it: 100 MB in one standard-output line,
// and 100 MB of standard error, each read through run_agent_streamed, against a loop that reads
// the same program's standard output and drops it. Prints the time ratio (ours / reference) and
// how much the process's peak resident memory grew during each of our runs: a line is cut after
// kMaxLineBytes and only the tail of standard error is kept, so the growth stays a few MiB,
// far below the 100 MB read.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "agent_cli/process.h"
#include "agent_cli/runner.h"
#include "ratio_reporter.h"
#include "silent_log.h"

namespace {

namespace fs = std::filesystem;
using namespace orvalo::agent_cli;

constexpr const char* kHundredMegabytes = "104857600";

// The process's peak resident memory in KiB, and its reset to the current size.
long peak_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Fixture {
  fs::path folder;
  fs::path long_line;  // one 100 MB line, then "next"
  fs::path long_err;   // 100 MB on standard error
  Fixture() {
    folder = fs::temp_directory_path() / ("orvalo-agent-output-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    long_line = script("long-line", std::string("head -c ") + kHundredMegabytes + " /dev/zero | tr '\\0' x\necho\necho next\n");
    long_err = script("long-err", std::string("head -c ") + kHundredMegabytes + " /dev/zero | tr '\\0' e >&2\necho done\n");
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  fs::path script(const std::string& name, const std::string& body) const {
    const auto path = folder / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::map<std::string, long> g_growth_kib;  // the largest growth of each of our benchmarks

void run_streamed(benchmark::State& state, const fs::path& program, const char* name) {
  std::atomic<bool> stop{false};
  const RunOptions options{.stop = &stop, .working_directory = fixture().folder};
  for (auto _ : state) {
    reset_peak();
    const long before = peak_kib();
    std::size_t longest = 0;
    auto ended = run_agent_streamed(program.string(), {}, [&](const std::string& l) { longest = std::max(longest, l.size()); },
                                    options);
    if (!ended) state.SkipWithError(ended.error().c_str());
    benchmark::DoNotOptimize(longest);
    auto& growth = g_growth_kib[name];
    growth = std::max(growth, peak_kib() - before);
  }
  state.SetBytesProcessed(state.iterations() * std::strtoll(kHundredMegabytes, nullptr, 10));
}

void BM_StreamedOneHugeLine(benchmark::State& state) { run_streamed(state, fixture().long_line, "BM_StreamedOneHugeLine"); }
void BM_StreamedHugeStandardError(benchmark::State& state) {
  run_streamed(state, fixture().long_err, "BM_StreamedHugeStandardError");
}

// The reference: the same program's standard output read and dropped.
void BM_ReadAndDrop(benchmark::State& state) {
  for (auto _ : state) {
    auto child = ChildProcess::spawn({.program = fixture().long_line.string()});
    if (!child) {
      state.SkipWithError(child.error().c_str());
      break;
    }
    auto out = child->take_stdout();
    char buffer[65536];
    std::size_t total = 0;
    for (ssize_t n; (n = ::read(out.get(), buffer, sizeof buffer)) > 0;) total += static_cast<std::size_t>(n);
    (void)child->wait();
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * std::strtoll(kHundredMegabytes, nullptr, 10));
}

BENCHMARK(BM_StreamedOneHugeLine)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StreamedHugeStandardError)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadAndDrop)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  const auto silence = silence_logs();
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("one 100 MB line streamed / read and dropped", "BM_StreamedOneHugeLine", "BM_ReadAndDrop");
  reporter.print_ratio("100 MB of standard error streamed / 100 MB read and dropped", "BM_StreamedHugeStandardError",
                       "BM_ReadAndDrop");
  for (const auto& [name, kib] : g_growth_kib)
    std::printf("%s: peak resident memory grew by %.1f MiB (100 MB read)\n", name.c_str(), static_cast<double>(kib) / 1024);
  benchmark::Shutdown();
  return 0;
}
