// The command risk ladder against the plainest work on the same text: splitting it into words.
// Two inputs: a 2,000-word chain of wrappers ending in rm (each tail of a wrapper's arguments is
// judged once, so this stays near the cost of the split) and a 64 KiB command of ordinary words
// behind a curl call. The ratios are printed after the runs.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "agent_ladder/risk_ladder.h"
#include "ratio_reporter.h"

namespace {

const std::string& wrapper_chain() {
  static const std::string text = [] {
    std::string s;
    const char* wrappers[] = {"env ", "sudo ", "nice ", "timeout ", "nohup "};
    for (int i = 0; i < 1999; ++i) s += wrappers[i % 5];
    return s + "rm";
  }();
  return text;
}

const std::string& long_command() {
  static const std::string text = [] {
    std::string s = "curl -sSfL https://example.com/api";
    for (int i = 0; s.size() < 65536 - 16; ++i) s += " --header x-field-" + std::to_string(i % 1000);
    return s;
  }();
  return text;
}

std::size_t split_words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(std::move(w));
  return words.size();
}

void BM_LadderWrapperChain(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(orvalo::agent_ladder::is_risky_command(wrapper_chain()));
}
void BM_SplitWrapperChain(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(split_words(wrapper_chain()));
}
void BM_LadderLongCommand(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(orvalo::agent_ladder::is_risky_command(long_command()));
}
void BM_SplitLongCommand(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(split_words(long_command()));
}
BENCHMARK(BM_LadderWrapperChain);
BENCHMARK(BM_SplitWrapperChain);
BENCHMARK(BM_LadderLongCommand);
BENCHMARK(BM_SplitLongCommand);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("risk ladder / word split, 2,000-word wrapper chain", "BM_LadderWrapperChain",
                       "BM_SplitWrapperChain");
  reporter.print_ratio("risk ladder / word split, 64 KiB command", "BM_LadderLongCommand", "BM_SplitLongCommand");
  benchmark::Shutdown();
  return 0;
}
