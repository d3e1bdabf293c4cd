// Our Whisper engine against whisper.cpp's own whisper-cli: the same model file, the same
// recording, the same thread count and the same decoding settings (beam search with 3 beams, one
// candidate when sampling, no-speech threshold 0.2, non-speech tokens suppressed, no flash
// attention, English). One iteration of ours loads the model, transcribes and releases it, which
// is what one CLI process does (the CLI also pays for its process start and WAV decoding).
// The two alternate within each iteration. Prints the time ratio; the goal is ours within 5% of the CLI.
//
//   build/bench/whisper_bench [--model FILE] [--audio WAV] [google benchmark flags]
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <whisper.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_audio.h"
#include "speech_engines/src/engines/whisper_engine.h"

namespace se = orvalo::speech_engines;

namespace {

// The generated scripted model: both sides decode the same real sentence, token for token.
std::filesystem::path g_model = ORVALO_TEST_SCRIPTED_WHISPER_MODEL;
std::filesystem::path g_audio = ORVALO_TEST_JFK_WAV;
double g_ours = 0.0, g_cli = 0.0;
// Fastest single run of each: robust against a busy machine.
double g_ours_min = 1e30, g_cli_min = 1e30;
int g_ours_n = 0, g_cli_n = 0;

int default_threads() { return whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH).n_threads; }

double run_ours(const std::vector<float>& samples, const se::WhisperRunParameters& run, bool* ok) {
  auto start = std::chrono::steady_clock::now();
  se::WhisperEngine engine;
  *ok = static_cast<bool>(engine.load_model(g_model));
  auto result = engine.transcribe_samples(samples, run);
  *ok = *ok && result.has_value();
  benchmark::DoNotOptimize(result);
  engine.unload();
  return orvalo::bench::seconds_since(start);
}

double run_cli(const std::string& command, bool* ok) {
  auto start = std::chrono::steady_clock::now();
  *ok = std::system(command.c_str()) == 0;
  return orvalo::bench::seconds_since(start);
}

// Ours and the CLI alternate within each iteration, so a busy machine slows both alike.
void BM_OursThenCli(benchmark::State& state) {
  const auto samples = orvalo::bench::read_mono(g_audio);
  se::WhisperRunParameters run;
  run.language = "en";
  const std::string command = fmt::format(
      "'{}' -m '{}' -f '{}' -t {} -bs 3 -bo 1 -nth 0.2 -sns -nfa -l en -np > /dev/null 2>&1", ORVALO_TEST_WHISPER_CLI,
      g_model.string(), g_audio.string(), default_threads());
  for (auto _ : state) {
    bool ok_ours = false, ok_cli = false;
    const double ours = run_ours(samples, run, &ok_ours);
    const double cli = run_cli(command, &ok_cli);
    if (!ok_ours) state.SkipWithError("our engine failed");
    if (!ok_cli) state.SkipWithError("whisper-cli failed");
    state.SetIterationTime(ours + cli);
    g_ours += ours;
    g_ours_min = std::min(g_ours_min, ours);
    ++g_ours_n;
    g_cli += cli;
    g_cli_min = std::min(g_cli_min, cli);
    ++g_cli_n;
  }
}

BENCHMARK(BM_OursThenCli)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--model" && i + 1 < argc) g_model = argv[++i];
    else if (a == "--audio" && i + 1 < argc) g_audio = argv[++i];
    else rest.push_back(argv[i]);
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ours_n && g_cli_n) {
    const double ours = g_ours / g_ours_n, cli = g_cli / g_cli_n;
    fmt::print("whisper: model {}, audio {}\n", g_model.string(), g_audio.string());
    fmt::print("whisper: both sides: beam search 3 beams, best-of 1, {} threads, no prompt, English, no-speech "
               "threshold 0.2, non-speech tokens suppressed, no flash attention, default temperature/entropy/logprob "
               "thresholds\n",
               default_threads());
    fmt::print("whisper: ours {:.1f} ms, whisper-cli {:.1f} ms per run ({} threads): ratio {:.3f} (goal <= 1.05)\n",
               ours * 1e3, cli * 1e3, default_threads(), ours / cli);
    fmt::print("whisper: fastest ours {:.1f} ms, whisper-cli {:.1f} ms: ratio {:.3f}\n", g_ours_min * 1e3, g_cli_min * 1e3,
               g_ours_min / g_cli_min);
  }
  return 0;
}
