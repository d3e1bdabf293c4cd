// The speech level meter on 10 minutes of 24 kHz mono speech-like noise:
// - the preparation (one 2048-point analysis per 2048 samples, 36,000 frames of 1/60 s cut from the
//   results) against a bare FFTW pass over the same samples (Hann window, real FFT, the power of
//   each bin): about 1.3 or less;
// - the emission of all 36,000 frames with the waits left out (a sleeper that returns at once):
//   its whole cost against the 10 minutes the frames cover, so it never falls behind (no backlog).
// Prints the ratios after the runs.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "audio_toolkit/audio/fftw_plans.h"
#include "shell/emitter.h"
#include "tts/speech_level_meter.h"

#include "bench_audio.h"
#include "ratio_reporter.h"

namespace {

using namespace orvalo::audio_toolkit::audio;
using orvalo::tts::SpeechLevels;

constexpr std::uint32_t kRate = 24000;
constexpr std::size_t kFrames = kRate * 600;
constexpr std::size_t kN = 2048;

const std::vector<float>& speech() {
  static const std::vector<float> samples = orvalo::bench::speech_like_noise(kRate, kFrames, 11);
  return samples;
}

void BM_MeterPreparation(benchmark::State& state) {
  const auto& s = speech();
  std::size_t frames = 0;
  for (auto _ : state) {
    auto prepared = orvalo::tts::speech_level_frames(s, kRate);
    frames = prepared.size();
    benchmark::DoNotOptimize(prepared.data());
  }
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_MeterPreparation)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BareFftwPass(benchmark::State& state) {
  const auto& s = speech();
  auto in = fftw_buffer<float>(kN);
  auto out = fftw_buffer<std::complex<float>>(kN / 2 + 1);
  FftwPlan plan = make_fftw_plan(
      [&] { return fftwf_plan_dft_r2c_1d(static_cast<int>(kN), in.get(), as_fftw(out.get()), FFTW_ESTIMATE); });
  std::vector<float> window(kN);
  for (std::size_t i = 0; i < kN; ++i) window[i] = 0.5f * (1.0f - std::cos(2.0f * std::numbers::pi_v<float> * i / kN));
  for (auto _ : state) {
    float total = 0.0f;
    for (std::size_t at = 0; at + kN <= s.size(); at += kN) {
      for (std::size_t i = 0; i < kN; ++i) in[i] = s[at + i] * window[i];
      fftwf_execute(plan.get());
      for (std::size_t k = 0; k <= kN / 2; ++k) total += std::norm(out[k]);
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_BareFftwPass)->Unit(benchmark::kMillisecond)->Iterations(5);

class NoWait final : public orvalo::core::Sleeper {
 public:
  bool sleep_for(std::chrono::nanoseconds) override { return true; }
  void interrupt() override {}
  void reset() override {}
};

// Serialises each payload as the shell would before it hands it to the pages.
class CountingEmitter final : public orvalo::shell::Emitter {
 public:
  void emit(std::string_view, const nlohmann::json& payload) override { bytes += payload.dump().size(); }
  void emit_to(std::string_view, std::string_view, const nlohmann::json& payload) override {
    bytes += payload.dump().size();
  }
  std::size_t bytes = 0;
};

void BM_MeterEmission10Minutes(benchmark::State& state) {
  const auto frames = orvalo::tts::speech_level_frames(speech(), kRate);
  for (auto _ : state) {
    auto emitter = std::make_shared<CountingEmitter>();
    orvalo::tts::emit_speech_levels(frames, {.emitter = emitter,
                                             .overlay_window = true,
                                             .link = std::make_shared<orvalo::tts::MeterLink>(),
                                             .paused = nullptr,
                                             .rate = nullptr,
                                             .sleeper = std::make_shared<NoWait>()});
    benchmark::DoNotOptimize(emitter->bytes);
  }
}
BENCHMARK(BM_MeterEmission10Minutes)->Unit(benchmark::kMillisecond)->Iterations(3);


}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("meter preparation / bare FFTW pass (10 min 24k)", "BM_MeterPreparation", "BM_BareFftwPass");
  if (auto work = reporter.seconds("BM_MeterEmission10Minutes")) {
    std::printf("meter emission: %.1f ms of work for the 36,000 frames of 10 minutes (%.2f µs a frame against a 16 ms "
                "tick; ratio %.6f)\n",
                *work * 1e3, *work * 1e6 / 36000.0, *work / 600.0);
  }
  benchmark::Shutdown();
  return 0;
}
