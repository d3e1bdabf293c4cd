// The speech chain's own stages on 10 minutes of 24 kHz mono speech-like noise (noise shaped by
// a syllable-rate envelope):
// - TimeStretch at 150 % against a tight loop doing the same number of 360-point dot products as
//   its search (about 2 or less), and its real-time factor;
// - TimeStretch at 150 % against libsoundtouch at tempo 1.5 on the same samples (its own WSOLA
//   lengths, fed in blocks of 4096 frames, drained to the end), when the benchmark was built with it
//   (the goal: 2 or less);
// - TimeStretch at 100 % (pass-through) against memcpy of the same samples (the goal: 2 or less);
// TimeStretch is pulled as the output thread pulls it, 4096 samples a read, from a source that
// hands out its samples a block at a time.
// - SpeechLimiter against a loop of 121 multiply-adds and one min per frame (about 1.5 or less).
// Prints the ratios after the runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "audio_toolkit/audio/time_stretch.h"
#include "tts/speech_limiter.h"

#include "bench_audio.h"
#include "ratio_reporter.h"

#if ORVALO_BENCH_HAVE_SOUNDTOUCH
#include <SoundTouch.h>
#endif

namespace {

using orvalo::audio_toolkit::audio::TimeStretch;
using orvalo::tts::SpeechLimiter;

constexpr std::uint32_t kRate = 24000;
constexpr std::size_t kFrames = kRate * 600;

const std::vector<float>& speech() {
  static const std::vector<float> samples = orvalo::bench::speech_like_noise(kRate, kFrames, 7);
  return samples;
}

// A source over the samples without copying them.
class SpanSource final : public orvalo::platform::SampleSource {
 public:
  explicit SpanSource(const std::vector<float>& s) : s_(s) {}
  std::optional<float> next() override {
    if (at_ >= s_.size()) return std::nullopt;
    return s_[at_++];
  }
  std::size_t read(std::span<float> out) override {
    const std::size_t n = std::min(out.size(), s_.size() - at_);
    std::memcpy(out.data(), s_.data() + at_, n * sizeof(float));
    at_ += n;
    return n;
  }
  std::uint16_t channels() const override { return 1; }
  std::uint32_t sample_rate() const override { return kRate; }
  std::expected<void, std::string> try_seek(orvalo::platform::SourceTime) override { return {}; }

 private:
  const std::vector<float>& s_;
  std::size_t at_ = 0;
};

float run_stretch(std::uint32_t percent, std::size_t* produced) {
  auto rate = std::make_shared<std::atomic<std::uint32_t>>(percent);
  auto position = std::make_shared<std::atomic<std::uint64_t>>(0);
  TimeStretch stretch(std::make_unique<SpanSource>(speech()), rate, position);
  std::vector<float> block(4096);
  float sum = 0.0f;
  std::size_t n = 0;
  while (const std::size_t got = stretch.read(block)) {
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
    sum += block[got - 1];
    n += got;
  }
  *produced = n;
  return sum;
}

void BM_TimeStretch150(benchmark::State& state) {
  speech();
  std::size_t produced = 0;
  for (auto _ : state) benchmark::DoNotOptimize(run_stretch(150, &produced));
  state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(kFrames) / kRate,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TimeStretch150)->Unit(benchmark::kMillisecond)->Iterations(3);

// The search's work: per step (360 output frames, 540 input frames) 181 coarse and up to 9 fine
// candidates, each a 360-point dot product and a 360-point energy.
void BM_DotProducts(benchmark::State& state) {
  const auto& s = speech();
  const std::size_t steps = kFrames / 540;
  const std::size_t candidates = 181 + 9;
  std::vector<float> tail(s.begin(), s.begin() + 360);
  for (auto _ : state) {
    float total = 0.0f;
    for (std::size_t step = 0; step + 2 < steps; ++step) {
      const float* base = s.data() + step * 540;
      for (std::size_t c = 0; c < candidates; ++c) {
        const float* b = base + (c * 4) % 720;
        float dot = 0.0f, energy = 0.0f;
        for (std::size_t j = 0; j < 360; ++j) {
          dot += tail[j] * b[j];
          energy += b[j] * b[j];
        }
        total += dot / std::sqrt(1e-9f + energy);
      }
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_DotProducts)->Unit(benchmark::kMillisecond)->Iterations(3);

#if ORVALO_BENCH_HAVE_SOUNDTOUCH
// libsoundtouch's tempo change on the same samples: put in blocks of 4096 frames, every block's
// output taken at once, the rest flushed at the end; speech settings (quick seek off, no
// anti-alias filter: the tempo alone is changed, rate and pitch stay).
void BM_SoundTouch150(benchmark::State& state) {
  const auto& s = speech();
  std::vector<float> out(8192);
  std::size_t produced = 0;
  for (auto _ : state) {
    soundtouch::SoundTouch st;
    st.setSampleRate(kRate);
    st.setChannels(1);
    st.setTempo(1.5);
    st.setSetting(SETTING_USE_QUICKSEEK, 0);
    st.setSetting(SETTING_USE_AA_FILTER, 0);
    float sum = 0.0f;
    produced = 0;
    auto drain = [&] {
      while (const unsigned got = st.receiveSamples(out.data(), static_cast<unsigned>(out.size()))) {
        for (unsigned i = 0; i < got; ++i) sum += out[i];
        produced += got;
      }
    };
    for (std::size_t at = 0; at < s.size(); at += 4096) {
      st.putSamples(s.data() + at, static_cast<unsigned>(std::min<std::size_t>(4096, s.size() - at)));
      drain();
    }
    st.flush();
    drain();
    benchmark::DoNotOptimize(sum);
  }
  state.counters["out_frames"] = static_cast<double>(produced);
  state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(kFrames) / kRate,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SoundTouch150)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

void BM_TimeStretch100(benchmark::State& state) {
  speech();
  std::size_t produced = 0;
  for (auto _ : state) benchmark::DoNotOptimize(run_stretch(100, &produced));
}
BENCHMARK(BM_TimeStretch100)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Memcpy(benchmark::State& state) {
  const auto& s = speech();
  std::vector<float> out(s.size());
  for (auto _ : state) {
    std::memcpy(out.data(), s.data(), s.size() * sizeof(float));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SpeechLimiter(benchmark::State& state) {
  speech();
  for (auto _ : state) {
    SpeechLimiter limiter(std::make_unique<SpanSource>(speech()), 9.5f, 1, kRate);
    float sum = 0.0f;
    while (auto s = limiter.next()) sum += *s;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_SpeechLimiter)->Unit(benchmark::kMillisecond)->Iterations(3);

// Per frame: 121 multiply-adds over a window of gains and one min.
void BM_MultiplyAddsAndMin(benchmark::State& state) {
  const auto& s = speech();
  std::vector<float> gains(121, 0.9f);
  for (auto _ : state) {
    float envelope = 1.0f, sum = 0.0f;
    for (std::size_t i = 0; i < s.size(); ++i) {
      float required = 1.0f;
      for (std::size_t k = 0; k < 121; ++k) required = std::fmin(required, gains[k] + (1.0f - gains[k]) * k * (1.0f / 121));
      gains[i % 121] = std::fabs(s[i]) > 0.891f ? 0.891f / std::fabs(s[i]) : 1.0f;
      envelope = std::min(envelope + (1.0f - envelope) * 0.0005f, required);
      sum += s[i] * envelope;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_MultiplyAddsAndMin)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("TimeStretch 150 % / its dot products (10 min 24k)", "BM_TimeStretch150", "BM_DotProducts");
  reporter.print_ratio("TimeStretch 150 % / libsoundtouch tempo 1.5 (goal <= 2)", "BM_TimeStretch150",
                       "BM_SoundTouch150");
  reporter.print_ratio("TimeStretch 100 % / memcpy (10 min 24k; goal <= 2)", "BM_TimeStretch100", "BM_Memcpy");
  reporter.print_ratio("SpeechLimiter / 121 multiply-adds and a min per frame", "BM_SpeechLimiter",
                       "BM_MultiplyAddsAndMin");
  benchmark::Shutdown();
  return 0;
}
