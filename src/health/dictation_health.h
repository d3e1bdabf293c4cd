// The dictation health monitor: watches how long each dictation takes from key release to the
// paste hand-off and, when dictations turn slow against this machine's own baseline while memory
// is under pressure, tells the main window once in a while that the machine is struggling.
//
//   // after each dictation, with its processing time
//   health::record_dictation_latency(processing_ms, emit_to_main);
//
// Judgement: from the 8th dictation on, the baseline is the upper median of the last (at most 20)
// times before this one. A time of 5,000 ms or more that exceeds 4 x the baseline is slow; two slow
// dictations in a row, with swap nearly exhausted or memory nearly gone (memory_pressure.h), make
// one report, and no second one within 1,800 s. A fast or normal dictation clears the strikes.
//
// One monitor serves the whole process (created on first use, never reset); its state sits behind
// one mutex held for one check, memory reading included; the event goes out after the unlock. An
// exception inside a check poisons the mutex, and from then on checks are skipped. Tests build
// their own monitor on a fake clock and a fixture reading.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/clock.h"
#include "core/poisonable_mutex.h"
#include "health/memory_pressure.h"

namespace orvalo::health {

inline constexpr std::string_view kMachineStrugglingEvent = "orvalo-machine-struggling";
inline constexpr std::size_t kLatencyWindow = 20;
inline constexpr std::size_t kBaselineMinimum = 8;
inline constexpr std::uint32_t kSlowFloorMs = 5000;
inline constexpr float kSlowFactor = 4.0f;
inline constexpr std::chrono::seconds kReportInterval{1800};

// {"kind": "swap" | "memory", "pct": percentage}
nlohmann::json struggling_payload(const MemoryPressure& reason);

class DictationHealthMonitor {
 public:
  // `read_pressure` is asked only when two slow dictations in a row may be reported.
  DictationHealthMonitor(const core::Clock& clock, std::function<std::optional<MemoryPressure>()> read_pressure);

  // Records one dictation's time and judges it; the reason to report, or nothing (also while
  // the monitor is poisoned). The caller sends the report.
  std::optional<MemoryPressure> record(std::uint32_t processing_ms);

  // For tests: the stored times (oldest first) and the current strikes; nothing when poisoned.
  std::optional<std::deque<std::uint32_t>> recent_times();
  std::optional<std::uint32_t> strikes();
  bool poisoned() const { return state_.poisoned(); }

 private:
  struct State {
    std::deque<std::uint32_t> recent;  // the last kLatencyWindow times, oldest first
    std::uint32_t strikes = 0;         // consecutive slow dictations not yet reported
    std::optional<std::chrono::steady_clock::time_point> last_report;
  };
  const core::Clock& clock_;
  std::function<std::optional<MemoryPressure>()> read_pressure_;
  core::PoisonableMutex<State> state_;
};

// The process-wide monitor on the real clock and "/proc/meminfo".
DictationHealthMonitor& process_health_monitor();

using MainEmitter = std::function<void(std::string_view event, const nlohmann::json& payload)>;

// Records the time in `monitor` and, for a report, sends "orvalo-machine-struggling" through
// `emit_to_main` (after the monitor's lock is released).
void record_dictation_latency(DictationHealthMonitor& monitor, std::uint32_t processing_ms, const MainEmitter& emit_to_main);
// The same with the process-wide monitor.
void record_dictation_latency(std::uint32_t processing_ms, const MainEmitter& emit_to_main);

}  // namespace orvalo::health
