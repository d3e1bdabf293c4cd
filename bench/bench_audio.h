// Helpers shared by the benchmarks: reading a recording as 16 kHz mono floats, a wall clock.
#pragma once

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

namespace orvalo::bench {

inline std::vector<float> read_mono(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) throw std::runtime_error("cannot open " + path.string());
  std::vector<float> interleaved(static_cast<size_t>(info.frames) * info.channels);
  sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  std::vector<float> mono(static_cast<size_t>(info.frames));
  for (sf_count_t i = 0; i < info.frames; ++i) mono[i] = interleaved[i * info.channels];
  return mono;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `frames` samples of speech-like noise at `rate`: normal noise (sigma 0.2) under a 4 Hz
// syllable-rate envelope, the same for the same seed.
inline std::vector<float> speech_like_noise(std::uint32_t rate, std::size_t frames, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> d(0.0f, 0.2f);
  std::vector<float> s(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double env = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4.0 * static_cast<double>(i) / rate);
    s[i] = static_cast<float>(env) * d(gen);
  }
  return s;
}

}  // namespace orvalo::bench
