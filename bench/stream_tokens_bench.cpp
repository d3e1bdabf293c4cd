// The strict reader of the real-time speech service's token frames (decode_token_msg: repeated
// keys and every field type checked) against a plain nlohmann::json::parse of the same 100,000
// frames, which checks nothing beyond the JSON syntax. The ratio is printed after the runs.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "managers/meeting_stream/tokens.h"
#include "ratio_reporter.h"

namespace {

// Frames as the service sends them while a meeting runs: one to six tokens, final and not, with
// the keys the application ignores.
const std::vector<std::string>& frames() {
  static const std::vector<std::string> all = [] {
    const char* words[] = {" the", " budget", " for", " next", " quarter", " looks", " fine", ","};
    std::vector<std::string> out;
    out.reserve(100'000);
    std::int64_t at = 0;
    for (int i = 0; i < 100'000; ++i) {
      nlohmann::json tokens = nlohmann::json::array();
      const int n = 1 + i % 6;
      for (int k = 0; k < n; ++k) {
        tokens.push_back({{"text", words[(i + k) % 8]},
                          {"start_ms", at},
                          {"end_ms", at + 180},
                          {"confidence", 0.93},
                          {"is_final", k % 3 != 2},
                          {"speaker", std::to_string(1 + (i / 40) % 3)},
                          {"language", "en"}});
        at += 200;
      }
      out.push_back(nlohmann::json{{"tokens", tokens}, {"final_audio_proc_ms", at}, {"total_audio_proc_ms", at + 400}}
                        .dump());
    }
    return out;
  }();
  return all;
}

void BM_StrictTokenFrames(benchmark::State& state) {
  const auto& all = frames();
  for (auto _ : state) {
    std::size_t tokens = 0;
    for (const auto& f : all) {
      auto msg = orvalo::managers::meeting_stream::decode_token_msg(f);
      if (!msg) {
        state.SkipWithError("a frame did not read");
        break;
      }
      tokens += msg->tokens.size();
    }
    benchmark::DoNotOptimize(tokens);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * all.size()));
}

// Reference: the plain parse of each frame into a DOM.
void BM_PlainJsonParse(benchmark::State& state) {
  const auto& all = frames();
  for (auto _ : state) {
    std::size_t tokens = 0;
    for (const auto& f : all) {
      auto v = nlohmann::json::parse(f);
      tokens += v["tokens"].size();
    }
    benchmark::DoNotOptimize(tokens);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * all.size()));
}

BENCHMARK(BM_StrictTokenFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainJsonParse)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("strict token frames / plain JSON parse", "BM_StrictTokenFrames", "BM_PlainJsonParse");
  benchmark::Shutdown();
  return 0;
}
