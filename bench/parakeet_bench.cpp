// Our Parakeet engine against a bare ONNX Runtime loop doing the same work on the same sessions
// options (the test support's ParakeetOracle: preprocessor, encoder, then the greedy
// decoder_joint loop with raw C API calls and reused buffers). Model: the generated test model, or --model FOLDER (any real Parakeet TDT
// folder); audio: 10 s of scripted blocks, or --audio WAV. The two take turns, three rounds of
// each (--rounds=N), so a busy moment slows both alike. Prints the time ratio.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "bench_audio.h"
#include "ratio_reporter.h"
#include "speech_engines/src/engines/parakeet/engine.h"
#include "support/build_paths.h"
#include "support/parakeet_oracle.h"

namespace se = orvalo::speech_engines;
namespace fs = std::filesystem;

namespace {

fs::path g_model = fs::path(ORVALO_TEST_MODELS_DIR) / "parakeet" / "plain";
std::vector<float> g_samples;
double g_ours = 0.0, g_bare = 0.0;
// Fastest single run of each: robust against a busy machine.
double g_ours_min = 1e30, g_bare_min = 1e30;
int g_ours_n = 0, g_bare_n = 0;

void BM_OurParakeetEngine(benchmark::State& state) {
  se::parakeet::ParakeetEngine engine;
  if (!engine.load_model(g_model)) {
    state.SkipWithError("load failed");
    return;
  }
  for (auto _ : state) {
    // The engine reads the samples where they lie, as in the application: no copy on either side.
    auto start = std::chrono::steady_clock::now();
    auto result = engine.transcribe_samples(g_samples);
    benchmark::DoNotOptimize(result);
    double s = orvalo::bench::seconds_since(start);
    state.SetIterationTime(s);
    g_ours += s;
    g_ours_min = std::min(g_ours_min, s);
    ++g_ours_n;
  }
}

void BM_BareOrtLoop(benchmark::State& state) {
  std::ifstream in(g_model / "vocab.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto vocabulary = se::parakeet::parse_vocabulary(text.str());
  if (!vocabulary.blank_id) {
    state.SkipWithError("no vocabulary");
    return;
  }
  orvalo::testing::ParakeetOracle bare(g_model, static_cast<int64_t>(*vocabulary.blank_id),
                                       static_cast<int64_t>(vocabulary.tokens.size()));
  std::vector<float> samples = g_samples;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(bare.run(samples));
    double s = orvalo::bench::seconds_since(start);
    state.SetIterationTime(s);
    g_bare += s;
    g_bare_min = std::min(g_bare_min, s);
    ++g_bare_n;
  }
}

BENCHMARK(BM_OurParakeetEngine)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.7);
BENCHMARK(BM_BareOrtLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.7);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  std::string audio;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--model" && i + 1 < argc) g_model = argv[++i];
    else if (a == "--audio" && i + 1 < argc) audio = argv[++i];
    else rest.push_back(argv[i]);
  }
  if (!audio.empty()) {
    g_samples = orvalo::bench::read_mono(audio);
  } else {
    for (int b = 0; b < 125; ++b)  // 10 s: a letter on every other 80 ms frame
      g_samples.insert(g_samples.end(), 1280, b % 2 ? 0.0f : static_cast<float>(12 + b % 26) / 100.0f);
  }
  int n = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  const int rounds = alternation_rounds(n, rest.data(), 3);
  benchmark::Initialize(&n, rest.data());
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  benchmark::Shutdown();
  if (g_ours_n && g_bare_n) {
    const double ours = g_ours / g_ours_n, bare = g_bare / g_bare_n;
    fmt::print("parakeet: mean ours {:.2f} ms, bare ONNX Runtime loop {:.2f} ms: ratio {:.3f}\n", ours * 1e3, bare * 1e3,
               ours / bare);
    fmt::print("parakeet: fastest ours {:.2f} ms, bare {:.2f} ms: ratio {:.3f}\n", g_ours_min * 1e3, g_bare_min * 1e3,
               g_ours_min / g_bare_min);
  }
  return 0;
}
