// Our Whisper engine against a bare whisper.cpp call in the same process: the same model file, the
// same recording, the same thread count and the same decoding settings (beam search with 3 beams
// and patience -1, one candidate when sampling, no-speech threshold 0.2, blank and non-speech
// tokens suppressed, no flash attention, English, the run's initial prompt (empty) and the abort
// hook). Both keep their model loaded, as the
// application does between dictations, and time one transcription: for ours the engine's
// transcribe_samples (parameters, run, segment texts), for the reference whisper_full_with_state
// on its own state and the segment texts read back. The two alternate within each iteration, so a
// busy machine slows both alike; the ratio of the fastest runs is printed, goal <= 1.05.
//
// whisper-cli on the same files is timed too, for information only: with the small generated
// model its time is mostly process start and model load, so it is no reference for the engine.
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
#include "speech_engines/src/engines/text.h"
#include "speech_engines/src/engines/whisper_engine.h"
#include "support/build_paths.h"

namespace se = orvalo::speech_engines;

namespace {

// The generated scripted model: both sides decode the same real sentence, token for token.
std::filesystem::path g_model = ORVALO_TEST_SCRIPTED_WHISPER_MODEL;
std::filesystem::path g_audio = ORVALO_TEST_JFK_WAV;
// Fastest single run of each: robust against a busy machine.
double g_ours_min = 1e30, g_bare_min = 1e30, g_cli_min = 1e30;
std::string g_ours_text, g_bare_text;

int default_threads() { return whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH).n_threads; }

// The bare call: one context and one state, made once, and whisper.cpp's own parameters set to
// what the engine uses.
struct BareWhisper {
  whisper_context* context = nullptr;
  whisper_state* state = nullptr;
  whisper_full_params params{};

  BareWhisper() {
    whisper_context_params cp = whisper_context_default_params();
    cp.use_gpu = true;
    cp.flash_attn = false;
    context = whisper_init_from_file_with_params_no_state(g_model.c_str(), cp);
    if (context) state = whisper_init_state(context);
    params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
    params.beam_search.beam_size = 3;
    params.beam_search.patience = -1.0f;
    params.language = "en";
    params.no_speech_thold = 0.2f;
    params.suppress_blank = true;
    params.suppress_nst = true;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    // What the engine passes too: the run's prompt (empty here) and the abort hook, with no flag.
    params.initial_prompt = "";
    params.abort_callback = se::whisper_abort_hook;
    params.abort_callback_user_data = nullptr;
  }
  ~BareWhisper() {
    if (state) whisper_free_state(state);
    if (context) whisper_free(context);
  }
  bool ok() const { return state != nullptr; }
  std::string run(const std::vector<float>& samples) {
    if (whisper_full_with_state(context, state, params, samples.data(), static_cast<int>(samples.size())) != 0) return {};
    std::string text;
    const int n = whisper_full_n_segments_from_state(state);
    for (int i = 0; i < n; ++i) text += whisper_full_get_segment_text_from_state(state, i);
    return text;
  }
};

void BM_OursThenBare(benchmark::State& state) {
  const auto samples = orvalo::bench::read_mono(g_audio);
  se::WhisperRunParameters run;
  run.language = "en";
  se::WhisperEngine engine;
  if (!engine.load_model(g_model)) {
    state.SkipWithError("our engine cannot load the model");
    return;
  }
  BareWhisper bare;
  if (!bare.ok()) {
    state.SkipWithError("whisper.cpp cannot load the model");
    return;
  }
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto result = engine.transcribe_samples(samples, run);
    const double ours = orvalo::bench::seconds_since(start);
    start = std::chrono::steady_clock::now();
    std::string text = bare.run(samples);
    const double reference = orvalo::bench::seconds_since(start);
    if (!result) {
      state.SkipWithError("our engine failed");
      break;
    }
    g_ours_text = result->text;
    g_bare_text = std::move(text);
    state.SetIterationTime(ours + reference);
    g_ours_min = std::min(g_ours_min, ours);
    g_bare_min = std::min(g_bare_min, reference);
  }
  engine.unload();
}
BENCHMARK(BM_OursThenBare)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// For information: one whisper-cli process per run (start, load, decode, transcribe, exit).
void BM_WhisperCliProcess(benchmark::State& state) {
  const std::string command = fmt::format(
      "'{}' -m '{}' -f '{}' -t {} -bs 3 -bo 1 -nth 0.2 -sns -nfa -l en -np > /dev/null 2>&1", ORVALO_TEST_WHISPER_CLI,
      g_model.string(), g_audio.string(), default_threads());
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("whisper-cli failed");
      break;
    }
    const double cli = orvalo::bench::seconds_since(start);
    state.SetIterationTime(cli);
    g_cli_min = std::min(g_cli_min, cli);
  }
}
BENCHMARK(BM_WhisperCliProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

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
  if (g_ours_min < 1e30 && g_bare_min < 1e30) {
    fmt::print("whisper: model {}, audio {}\n", g_model.string(), g_audio.string());
    fmt::print("whisper: both sides: model loaded once, beam search 3 beams, best-of 1, {} threads, no prompt, English, "
               "no-speech threshold 0.2, blank and non-speech tokens suppressed, no flash attention, empty initial prompt, "
               "abort hook\n",
               default_threads());
    fmt::print("whisper: same text on both sides: {}\n", orvalo::speech_engines::text::trim(g_bare_text) == g_ours_text);
    fmt::print("whisper: fastest ours {:.2f} ms, bare whisper_full {:.2f} ms\n", g_ours_min * 1e3, g_bare_min * 1e3);
    fmt::print("ratio {:<45} {:.3f}\n", "whisper engine / bare whisper.cpp (goal <= 1.05)", g_ours_min / g_bare_min);
  }
  if (g_cli_min < 1e30)
    fmt::print("whisper: for information, one whisper-cli process (start, load, run): fastest {:.1f} ms\n",
               g_cli_min * 1e3);
  return 0;
}
