// Helpers shared by the benchmarks: reading a recording as 16 kHz mono floats, a wall clock.
#pragma once

#include <sndfile.h>

#include <chrono>
#include <filesystem>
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

}  // namespace orvalo::bench
