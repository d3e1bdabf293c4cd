// This process's memory as Linux reports it, for the benchmarks that print what an operation
// costs: a field of /proc/self/status, and the peak resident set reset to the current one so that
// the next peak read is the operation's own.
//
//   bench::reset_peak();
//   const auto before = bench::status_kib("VmRSS");
//   ... the operation ...
//   const auto grown_kib = bench::status_kib("VmHWM") - before;
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace orvalo::bench {

// A field of /proc/self/status ("VmRSS", "VmHWM"), in KiB; 0 when the field is not there.
inline std::uint64_t status_kib(std::string_view field) {
  const std::string key = std::string(field) + ":";
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
  return 0;
}

// Resets the peak resident set (VmHWM) to the current one ("5" to clear_refs).
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace orvalo::bench
