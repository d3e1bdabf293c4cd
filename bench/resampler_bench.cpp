// FrameResampler on 60 s of 48 kHz stereo (downmixed, then resampled to 16 kHz frames) against
// libsoxr (default high quality) on the same downmixed samples in the same 1024-sample blocks.
// Prints the ratio after the runs.
#include <benchmark/benchmark.h>

#include <soxr.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_toolkit/audio/resampler.h"

#include "ratio_reporter.h"

namespace {

using orvalo::audio_toolkit::audio::downmix_to_mono;
using orvalo::audio_toolkit::audio::FrameResampler;

// A device block is 1024 frames, so 2048 interleaved floats. The minute holds 48000 * 60 =
// 2,880,000 frames, which makes 2812 full blocks and a last one of 512 frames.
constexpr std::size_t kRate = 48000, kSeconds = 60, kDeviceBlock = 1024;  // stereo frames per callback

// Built on the first call and then shared by both benchmarks. Each takes its reference before its
// timing loop, so generating the signal is not measured.
const std::vector<float>& stereo() {
  static const std::vector<float> samples = [] {
    std::vector<float> s(kRate * kSeconds * 2);
    for (std::size_t i = 0; i < kRate * kSeconds; ++i) {
      const double t = static_cast<double>(i) / kRate;
      // The 9500 Hz part lies above 8 kHz, the highest frequency that 16 kHz output can carry. A
      // resampler has to filter it out, or it would fold down to 16000 - 9500 = 6500 Hz.
      s[2 * i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * t) + 0.1 * std::sin(2 * std::numbers::pi * 9500 * t));
      s[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 330 * t));
    }
    return s;
  }();
  return samples;
}

void BM_FrameResampler48kStereo60s(benchmark::State& state) {
  const auto& in = stereo();
  std::vector<float> mono;
  mono.reserve(kDeviceBlock);
  std::size_t frames = 0;
  for (auto _ : state) {
    // Created anew in each iteration, so setup counts in the time, just as soxr_create does in the
    // reference.
    auto r = FrameResampler::create(kRate);
    // Counts delivered frames, not samples. The total is read after the loop, which keeps the work
    // observable to the compiler.
    auto count = [&](std::span<const float>) { ++frames; };
    for (std::size_t i = 0; i < in.size(); i += kDeviceBlock * 2) {
      // The min shortens the last span to the 1024 floats that remain.
      downmix_to_mono(std::span<const float>(in).subspan(i, std::min(kDeviceBlock * 2, in.size() - i)), 2, mono);
      r->push(mono, count);
    }
    r->finish(count);
  }
  benchmark::DoNotOptimize(frames);
  // Items are input stereo frames. Both benchmarks use the same figure, so their rates compare
  // directly.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRate * kSeconds));
}
BENCHMARK(BM_FrameResampler48kStereo60s)->Unit(benchmark::kMillisecond);

void BM_Soxr48kStereo60s(benchmark::State& state) {
  const auto& in = stereo();
  std::vector<float> mono;
  mono.reserve(kDeviceBlock);
  // At 3:1, a block of 1024 input samples yields about 341 on average, so the buffer has room to
  // spare.
  std::vector<float> out(kDeviceBlock);
  std::size_t produced = 0;
  for (auto _ : state) {
    soxr_error_t error = nullptr;
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // The null io spec selects soxr's default, interleaved 32-bit float in and out, which is what
    // mono and out hold.
    soxr_t soxr = soxr_create(kRate, 16000, 1, &error, nullptr, &quality, nullptr);
    if (error) throw std::runtime_error(error);
    for (std::size_t i = 0; i < in.size(); i += kDeviceBlock * 2) {
      downmix_to_mono(std::span<const float>(in).subspan(i, std::min(kDeviceBlock * 2, in.size() - i)), 2, mono);
      size_t done_in = 0, done_out = 0;
      soxr_process(soxr, mono.data(), mono.size(), &done_in, out.data(), out.size(), &done_out);
      produced += done_out;
    }
    size_t done_out = 0;
    // A null input tells soxr that the signal has ended, so it hands out samples still held back
    // by its filter. This has to come before soxr_delete.
    soxr_process(soxr, nullptr, 0, nullptr, out.data(), out.size(), &done_out);  // flush
    produced += done_out;
    soxr_delete(soxr);
  }
  benchmark::DoNotOptimize(produced);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRate * kSeconds));
}
BENCHMARK(BM_Soxr48kStereo60s)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("FrameResampler / libsoxr HQ (60 s 48k stereo; goal <= 1.5)", "BM_FrameResampler48kStereo60s", "BM_Soxr48kStereo60s");
  benchmark::Shutdown();
  return 0;
}
