/*
 * Cuts mono samples into back-to-back windows and turns the last window completed by a call into
 * smoothed bar levels. The constructor fixes the window curve, the transform and each band's bin
 * range, so the per-window work allocates nothing. feed() carries an unfinished window over to the
 * next call and hands full ones to analyse(), which also moves the noise floors. Those floors
 * outlive a call, so a level depends on earlier windows until reset() is called.
 */
#include "audio_toolkit/audio/visualizer.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "audio_toolkit/audio/fftw_plans.h"

namespace orvalo::audio_toolkit::audio {

// A real-input transform of n points: n / 2 + 1 bins, the plan made once.
struct AudioVisualizer::Fft {
  explicit Fft(std::size_t n)
      : in(fftw_buffer<float>(n)), out(fftw_buffer<std::complex<float>>(n / 2 + 1)),
        plan(make_fftw_plan([&] { return fftwf_plan_dft_r2c_1d(static_cast<int>(n), in.get(), as_fftw(out.get()), FFTW_ESTIMATE); })) {}
  FftwBuffer<float> in;
  FftwBuffer<std::complex<float>> out;
  // The plan is bound to the addresses of `in` and `out`, so it is declared after them: made last,
  // destroyed first.
  FftwPlan plan;
};

namespace {
constexpr float kInitialFloorDb = -40.0f;
}

AudioVisualizer::AudioVisualizer(std::uint32_t sample_rate, std::size_t window_size, float min_freq, float max_freq)
    : n_(window_size), window_(window_size), fft_(std::make_unique<Fft>(window_size)) {
  for (std::size_t i = 0; i < n_; ++i) {
    window_[i] = 0.5f * (1.0f - std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(n_)));
  }
  const float nyquist = static_cast<float>(sample_rate) / 2.0f;
  const float lo = std::min(min_freq, nyquist);
  const float hi = std::min(max_freq, nyquist);
  const std::size_t half = n_ / 2;
  for (std::size_t b = 0; b < kBands; ++b) {
    const float t0 = static_cast<float>(b) / kBands;
    const float t1 = static_cast<float>(b + 1) / kBands;
    const float f0 = lo + (hi - lo) * t0 * t0;
    const float f1 = lo + (hi - lo) * t1 * t1;
    const auto bin0 = static_cast<std::size_t>(std::floor(f0 * static_cast<float>(n_) / static_cast<float>(sample_rate)));
    const auto bin1 = static_cast<std::size_t>(std::floor(f1 * static_cast<float>(n_) / static_cast<float>(sample_rate)));
    // A band spans at least one bin. With 48000 Hz, 512 points and 120 to 6000 Hz, band 0 runs
    // from 120 to about 143 Hz; both edges fall in bin 1, giving [1, 2).
    const std::size_t end = bin1 > bin0 ? bin1 : bin0 + 1;
    bands_[b] = {std::min(bin0, half), std::min(end, half)};
  }
  floors_.fill(kInitialFloorDb);
  pending_.reserve(n_);
}

// Defaulted here, where Fft is complete, because unique_ptr needs the full type to delete it.
AudioVisualizer::~AudioVisualizer() = default;
AudioVisualizer::AudioVisualizer(AudioVisualizer&&) noexcept = default;
AudioVisualizer& AudioVisualizer::operator=(AudioVisualizer&&) noexcept = default;

void AudioVisualizer::reset() {
  pending_.clear();
  floors_.fill(kInitialFloorDb);
}

void AudioVisualizer::analyse(const float* x, Levels& levels) {
  levels.fill(0.0f);
  double sum = 0.0;
  for (std::size_t i = 0; i < n_; ++i) sum += x[i];
  const float mean = static_cast<float>(sum / static_cast<double>(n_));
  float* in = fft_->in.get();
  // Removing the mean keeps a constant offset from leaking into the lowest bins.
  for (std::size_t i = 0; i < n_; ++i) in[i] = (x[i] - mean) * window_[i];
  fftwf_execute(fft_->plan.get());
  const std::complex<float>* bins = fft_->out.get();
  const float n = static_cast<float>(n_);
  for (std::size_t b = 0; b < kBands; ++b) {
    const auto [start, end] = bands_[b];
    if (!(start < end && end <= n_ / 2)) continue;
    double power = 0.0;
    for (std::size_t k = start; k < end; ++k) {
      const double re = bins[k].real();
      const double im = bins[k].imag();
      power += re * re + im * im;
    }
    const float p = static_cast<float>(power / static_cast<double>(end - start));
    const float db = p > 1e-12f ? 20.0f * std::log10(std::sqrt(p) / n) : -80.0f;
    float& floor = floors_[b];
    // The floor drops quickly and climbs slowly, so speech barely lifts it: from -40, a band at
    // -60 dB gives -41, one at -20 dB gives -39.96.
    floor = db < floor ? 0.95f * floor + 0.05f * db : 0.998f * floor + 0.002f * db;
    const float ref = floor > -55.0f ? std::min(floor + 5.0f, -20.0f) : -75.0f;
    // `top` stays at least 25 dB above `ref`, so the division below can't be by zero.
    const float top = std::max(ref + 25.0f, -8.0f);
    const float v = std::clamp((db - ref) / (top - ref), 0.0f, 1.0f);
    // The bar is full from v = 2/3 upward.
    levels[b] = std::clamp(std::pow(1.5f * v, 0.55f), 0.0f, 1.0f);
  }
}

std::optional<AudioVisualizer::Levels> AudioVisualizer::feed(std::span<const float> samples) {
  // Windows are analysed where they lie: a window begun in an earlier call is completed in
  // pending_, the following ones are read straight from `samples`, and only the unfinished
  // tail is kept.
  Levels levels{};
  bool analysed = false;
  std::size_t at = 0;
  if (!pending_.empty()) {
    at = std::min(n_ - pending_.size(), samples.size());
    pending_.insert(pending_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(at));
    if (pending_.size() < n_) return std::nullopt;
    analyse(pending_.data(), levels);
    pending_.clear();
    analysed = true;
  }
  // Every full window is analysed, though later levels overwrite earlier ones, because each must
  // move the floors.
  for (; samples.size() - at >= n_; at += n_) {
    analyse(samples.data() + at, levels);
    analysed = true;
  }
  pending_.insert(pending_.end(), samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end());
  if (!analysed) return std::nullopt;
  // Works in place and upward: levels[b - 1] is already smoothed, levels[b + 1] is not. The two
  // outer bands stay as they are.
  for (std::size_t b = 1; b + 1 < kBands; ++b) {
    levels[b] = 0.7f * levels[b] + 0.15f * levels[b - 1] + 0.15f * levels[b + 1];
  }
  return levels;
}

}  // namespace orvalo::audio_toolkit::audio
