// The on-device voice: KokoroEngine::synthesize of a 380-byte chunk (spoken numbers, the real CMU
// lexicon with the letter-to-sound fallback, ids, style row, run, word timing) against a bare run
// of the same ids on the same session (tensors, run, outputs read); and the lexicon's load
// (parse of all 105,901 entries) against one whole read of its file. Model: the generated tiny
// Kokoro model, so the run itself is cheap and the ratio shows what the text front end costs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "g2p/lexicon.h"
#include "kokoro/engine.h"

#include "ratio_reporter.h"
#include "support/build_paths.h"

namespace {

namespace fs = std::filesystem;
namespace kk = orvalo::kokoro;
namespace ort = orvalo::speech_engines::ort;

const fs::path kKit = fs::path(ORVALO_TEST_MODELS_DIR) / "kokoro";
const fs::path kLexicon = ORVALO_BENCH_CMU_LEXICON;

// 380 bytes of ordinary prose with an amount, a time and a number, as read aloud chunks are.
std::string chunk() {
  std::string text =
      "The meeting moved to 7:30pm because the budget of $1,250 was not ready. Everyone agreed that "
      "the second draft reads better than the first one, and the team will send the final version "
      "to the board on Friday morning. Please check the numbers twice, write down any question you "
      "still have, and bring the printed copies with you so that we can finish before the end of the day.";
  while (text.size() < 380) text += " ok";
  return text.substr(0, 380);
}

const kk::KokoroEngine& engine() {
  static const kk::KokoroEngine value = [] {
    kk::EngineOptions options;
    options.lexicon = [] { return kLexicon; };
    auto e = kk::KokoroEngine::create(kKit / "model.onnx", kKit / "pack_520.bin", kKit / "tokenizer.json", false, options);
    if (!e) {
      std::fprintf(stderr, "engine: %s\n", e.error().c_str());
      std::exit(1);
    }
    return std::move(*e);
  }();
  return value;
}

void BM_EngineSynthesize(benchmark::State& state) {
  const auto text = chunk();
  for (auto _ : state) {
    auto out = engine().synthesize(text);
    if (!out) state.SkipWithError(out.error().message.c_str());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_EngineSynthesize)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_BareSessionRun(benchmark::State& state) {
  auto prepared = engine().prepare(chunk());
  if (!prepared) {
    state.SkipWithError(prepared.error().message.c_str());
    return;
  }
  auto ids = prepared->ids;
  auto style = *engine().style_row(ids.size());
  float speed = 1.0f;
  const std::int64_t ids_shape[] = {1, static_cast<std::int64_t>(ids.size())};
  const std::int64_t style_shape[] = {1, 256};
  const std::int64_t speed_shape[] = {1};
  for (auto _ : state) {
    ort::Inputs inputs;
    inputs.add("input_ids", std::move(*ort::borrow(std::span<std::int64_t>(ids), ids_shape)));
    inputs.add("style", std::move(*ort::borrow(std::span<float>(style), style_shape)));
    inputs.add("speed", std::move(*ort::borrow(std::span<float>(&speed, 1), speed_shape)));
    auto out = engine().session().run(inputs);
    if (!out) state.SkipWithError(out.error().message.c_str());
    auto wave = ort::read<float>(out->find("waveform"));
    auto durations = ort::read<float>(out->find("durations"));
    benchmark::DoNotOptimize(wave);
    benchmark::DoNotOptimize(durations);
  }
  state.counters["ids"] = static_cast<double>(ids.size());
}
BENCHMARK(BM_BareSessionRun)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_LexiconLoad(benchmark::State& state) {
  for (auto _ : state) {
    auto lexicon = orvalo::g2p::Lexicon::load(kLexicon);
    if (!lexicon) state.SkipWithError(lexicon.error().c_str());
    benchmark::DoNotOptimize(lexicon);
  }
}
BENCHMARK(BM_LexiconLoad)->Unit(benchmark::kMillisecond);

void BM_LexiconFileRead(benchmark::State& state) {
  for (auto _ : state) {
    std::ifstream in(kLexicon, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto text = bytes.str();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_LexiconFileRead)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  (void)engine();  // loaded once, outside every measurement
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("synthesize 380 B chunk / bare session run", "BM_EngineSynthesize", "BM_BareSessionRun");
  reporter.print_ratio("lexicon load / read of its file (goal <= 3)", "BM_LexiconLoad", "BM_LexiconFileRead");
  if (auto s = reporter.seconds("BM_LexiconLoad")) std::printf("lexicon load %.1f ms\n", *s * 1000.0);
  benchmark::Shutdown();
  return 0;
}
