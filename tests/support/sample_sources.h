// Sample sources and measurements for the speech chain's tests: a source over a vector (seekable
// or not, counting what was read), draining a source, and the frequency of a spectrum's peak.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

#include "platform/sample_source.h"

namespace orvalo::testing {

class VectorSource final : public platform::SampleSource {
 public:
  VectorSource(std::vector<float> samples, std::uint16_t channels, std::uint32_t rate, bool seekable = true,
               std::size_t* reads = nullptr)
      : samples_(std::move(samples)), channels_(channels), rate_(rate), seekable_(seekable), reads_(reads) {}

  std::optional<float> next() override {
    if (at_ >= samples_.size()) return std::nullopt;
    if (reads_) ++*reads_;
    return samples_[at_++];
  }
  std::uint16_t channels() const override { return channels_; }
  std::uint32_t sample_rate() const override { return rate_; }
  std::expected<void, std::string> try_seek(platform::SourceTime t) override {
    if (!seekable_) return std::unexpected(std::string("this source cannot seek"));
    at_ = static_cast<std::size_t>(std::floor(t.count() * rate_)) * channels_;
    return {};
  }

 private:
  std::vector<float> samples_;
  std::uint16_t channels_;
  std::uint32_t rate_;
  bool seekable_;
  std::size_t* reads_;
  std::size_t at_ = 0;
};

// Every remaining sample of `source` (at most `limit`).
inline std::vector<float> drain(platform::SampleSource& source, std::size_t limit = SIZE_MAX) {
  std::vector<float> out;
  while (out.size() < limit) {
    auto s = source.next();
    if (!s) break;
    out.push_back(*s);
  }
  return out;
}

inline std::vector<float> sine(double hz, std::uint32_t rate, std::size_t frames, float amplitude = 0.5f) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i)
    out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  return out;
}

// A 32-bit float WAV file of `samples` (interleaved), in memory.
inline std::vector<std::uint8_t> float_wav(const std::vector<float>& samples, std::uint16_t channels,
                                           std::uint32_t rate) {
  std::vector<std::uint8_t> out;
  auto put = [&](const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  auto u32 = [&](std::uint32_t v) { put(&v, 4); };
  auto u16 = [&](std::uint16_t v) { put(&v, 2); };
  const auto data = static_cast<std::uint32_t>(samples.size() * 4);
  put("RIFF", 4), u32(36 + data), put("WAVE", 4);
  put("fmt ", 4), u32(16), u16(3), u16(channels), u32(rate), u32(rate * channels * 4), u16(channels * 4), u16(32);
  put("data", 4), u32(data), put(samples.data(), data);
  return out;
}

// The width of one bin of peak_frequency's spectrum.
inline double bin_width(std::uint32_t rate, std::size_t n) { return static_cast<double>(rate) / n; }

// The frequency of the largest magnitude of the DFT of `n` mono samples from `from` (Hann window).
inline double peak_frequency(const std::vector<float>& mono, std::size_t from, std::size_t n, std::uint32_t rate) {
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = mono[from + i] * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / (n - 1)));
  std::size_t best = 1;
  double best_power = -1.0;
  for (std::size_t k = 1; k < n / 2; ++k) {
    double re = 0.0, im = 0.0;
    const double w = 2.0 * std::numbers::pi * static_cast<double>(k) / n;
    for (std::size_t i = 0; i < n; ++i) {
      re += x[i] * std::cos(w * static_cast<double>(i));
      im -= x[i] * std::sin(w * static_cast<double>(i));
    }
    if (re * re + im * im > best_power) {
      best_power = re * re + im * im;
      best = k;
    }
  }
  return static_cast<double>(best) * bin_width(rate, n);
}

}  // namespace orvalo::testing
