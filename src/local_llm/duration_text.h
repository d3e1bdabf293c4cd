// A duration as a short text with its unit ("412.3ms", "2.31s"), for this module's log lines.
#pragma once

#include <chrono>
#include <string>

#include <fmt/format.h>

namespace orvalo::local_llm::detail {

inline std::string duration_text(std::chrono::steady_clock::duration d) {
  const double ms = std::chrono::duration<double, std::milli>(d).count();
  if (ms < 1.0) return fmt::format("{:.1f}µs", ms * 1000.0);
  if (ms < 1000.0) return fmt::format("{:.1f}ms", ms);
  return fmt::format("{:.2f}s", ms / 1000.0);
}

}  // namespace orvalo::local_llm::detail
