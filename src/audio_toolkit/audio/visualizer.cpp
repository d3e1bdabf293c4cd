#include "audio_toolkit/audio/visualizer.h"

#include <kiss_fft.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvalo::audio_toolkit::audio {

struct AudioVisualizer::Fft {
  explicit Fft(std::size_t n) : cfg(kiss_fft_alloc(static_cast<int>(n), 0, nullptr, nullptr)), in(n), out(n) {}
  ~Fft() { kiss_fft_free(cfg); }
  kiss_fft_cfg cfg;
  std::vector<kiss_fft_cpx> in;
  std::vector<kiss_fft_cpx> out;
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
    const std::size_t end = bin1 > bin0 ? bin1 : bin0 + 1;
    bands_[b] = {std::min(bin0, half), std::min(end, half)};
  }
  floors_.fill(kInitialFloorDb);
  pending_.reserve(2 * n_);
}

AudioVisualizer::~AudioVisualizer() = default;
AudioVisualizer::AudioVisualizer(AudioVisualizer&&) noexcept = default;
AudioVisualizer& AudioVisualizer::operator=(AudioVisualizer&&) noexcept = default;

void AudioVisualizer::reset() {
  pending_.clear();
  pending_start_ = 0;
  floors_.fill(kInitialFloorDb);
}

std::optional<AudioVisualizer::Levels> AudioVisualizer::feed(std::span<const float> samples) {
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  if (pending_.size() - pending_start_ < n_) return std::nullopt;
  Levels levels{};
  const float n = static_cast<float>(n_);
  while (pending_.size() - pending_start_ >= n_) {
    levels.fill(0.0f);
    const float* x = pending_.data() + pending_start_;
    double sum = 0.0;
    for (std::size_t i = 0; i < n_; ++i) sum += x[i];
    const float mean = static_cast<float>(sum / static_cast<double>(n_));
    for (std::size_t i = 0; i < n_; ++i) {
      fft_->in[i].r = (x[i] - mean) * window_[i];
      fft_->in[i].i = 0.0f;
    }
    kiss_fft(fft_->cfg, fft_->in.data(), fft_->out.data());
    for (std::size_t b = 0; b < kBands; ++b) {
      const auto [start, end] = bands_[b];
      if (!(start < end && end <= n_ / 2)) continue;
      double power = 0.0;
      for (std::size_t k = start; k < end; ++k) {
        const double re = fft_->out[k].r;
        const double im = fft_->out[k].i;
        power += re * re + im * im;
      }
      const float p = static_cast<float>(power / static_cast<double>(end - start));
      const float db = p > 1e-12f ? 20.0f * std::log10(std::sqrt(p) / n) : -80.0f;
      float& floor = floors_[b];
      floor = db < floor ? 0.95f * floor + 0.05f * db : 0.998f * floor + 0.002f * db;
      const float ref = floor > -55.0f ? std::min(floor + 5.0f, -20.0f) : -75.0f;
      const float top = std::max(ref + 25.0f, -8.0f);
      const float v = std::clamp((db - ref) / (top - ref), 0.0f, 1.0f);
      levels[b] = std::clamp(std::pow(1.5f * v, 0.55f), 0.0f, 1.0f);
    }
    pending_start_ += n_;
  }
  // Keep the unanalysed tail at the front so the buffer does not grow.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_start_));
  pending_start_ = 0;
  for (std::size_t b = 1; b + 1 < kBands; ++b) {
    levels[b] = 0.7f * levels[b] + 0.15f * levels[b - 1] + 0.15f * levels[b + 1];
  }
  return levels;
}

}  // namespace orvalo::audio_toolkit::audio
