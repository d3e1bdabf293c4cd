// Level bars from a stream of mono samples: 16 band levels in [0, 1], from a Hann-windowed FFT
// over fixed, non-overlapping windows, band powers in dB against a slowly adapting noise floor
// per band, a perceptual curve and a light smoothing across neighbouring bands. Used by the
// recording, meeting and speech level meters.
//
//   AudioVisualizer meter(48000, 512, 120.0f, 6000.0f);
//   if (auto levels = meter.feed(block)) emit(*levels);   // one result per call, from its last window
//
// Not shared: one thread uses an instance at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace orvalo::audio_toolkit::audio {

class AudioVisualizer {
 public:
  static constexpr std::size_t kBands = 16;
  using Levels = std::array<float, kBands>;

  // Builds the window, the band layout (edges spaced quadratically between `min_freq` and
  // `max_freq`, both capped at half the rate) and a forward FFT of `window_size` points. Never fails.
  AudioVisualizer(std::uint32_t sample_rate, std::size_t window_size, float min_freq, float max_freq);
  ~AudioVisualizer();
  AudioVisualizer(AudioVisualizer&&) noexcept;
  AudioVisualizer& operator=(AudioVisualizer&&) noexcept;

  // Appends `samples`; returns the levels of the last window analysed by this call, or nothing
  // when no full window was pending.
  std::optional<Levels> feed(std::span<const float> samples);

  // Discards pending samples and sets every band's noise floor back to -40 dB.
  void reset();

  // The FFT bins [start, end) of band `b` (for tests and diagnostics).
  std::pair<std::size_t, std::size_t> band_bins(std::size_t b) const { return bands_[b]; }

 private:
  struct Fft;

  std::size_t n_;
  std::vector<float> window_;
  std::array<std::pair<std::size_t, std::size_t>, kBands> bands_{};
  std::array<float, kBands> floors_{};
  // Analyses one window of n_ samples at `x` into `levels` and moves the floors on.
  void analyse(const float* x, Levels& levels);

  std::vector<float> pending_;  // fewer than n_ samples not yet analysed (a window's head)
  std::unique_ptr<Fft> fft_;
};

}  // namespace orvalo::audio_toolkit::audio
