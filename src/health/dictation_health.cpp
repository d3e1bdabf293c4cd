/*
 * Judges each dictation time against the median of recent ones and emits an event when slowness
 * coincides with memory pressure. The record_dictation_latency functions pass the time to record,
 * which updates the window, strikes and report time under one lock, and emit the reason it
 * returns.
 */
#include "health/dictation_health.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "logging/log.h"

namespace orvalo::health {

nlohmann::json struggling_payload(const MemoryPressure& reason) {
  return {{"kind", kind(reason)}, {"pct", percentage(reason)}};
}

DictationHealthMonitor::DictationHealthMonitor(const core::Clock& clock,
                                               std::function<std::optional<MemoryPressure>()> read_pressure)
    : clock_(clock), read_pressure_(std::move(read_pressure)) {}

std::optional<MemoryPressure> DictationHealthMonitor::record(std::uint32_t processing_ms) {
  auto state = state_.lock();
  if (state.poisoned()) return std::nullopt;

  // n excludes the current time, so the first eight dictations only fill the window and the ninth
  // is the first judged.
  const std::size_t n = state->recent.size();
  std::uint32_t baseline = 0;
  if (n >= kBaselineMinimum) {
    std::vector<std::uint32_t> sorted(state->recent.begin(), state->recent.end());
    // Works on a copy because recent must stay in arrival order. With eight times, index 4 is the
    // fifth smallest.
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n / 2), sorted.end());
    baseline = sorted[n / 2];
  }
  state->recent.push_back(processing_ms);
  if (n >= kLatencyWindow) state->recent.pop_front();
  if (n < kBaselineMinimum) return std::nullopt;

  // Reaching the factor exactly is still normal: with a baseline of 2000, 8000 clears the strikes
  // and 8001 adds one.
  if (processing_ms < kSlowFloorMs || static_cast<float>(baseline) * kSlowFactor >= static_cast<float>(processing_ms)) {
    state->strikes = 0;
    return std::nullopt;
  }
  state->strikes += 1;
  if (state->strikes <= 1) return std::nullopt;

  const auto now = clock_.monotonic();
  // Strikes survive this return and the next one, so the next slow dictation can report without a
  // new pair.
  if (state->last_report && now - *state->last_report < kReportInterval) return std::nullopt;

  std::optional<MemoryPressure> reason = read_pressure_ ? read_pressure_() : std::nullopt;
  if (!reason) return std::nullopt;
  state->last_report = now;
  state->strikes = 0;
  logging::info(kLogTarget, "{}", slow_dictation_message(processing_ms, baseline, *reason));
  return reason;
}

std::optional<std::deque<std::uint32_t>> DictationHealthMonitor::recent_times() {
  auto state = state_.lock();
  if (state.poisoned()) return std::nullopt;
  return state->recent;
}

std::optional<std::uint32_t> DictationHealthMonitor::strikes() {
  auto state = state_.lock();
  if (state.poisoned()) return std::nullopt;
  return state->strikes;
}

DictationHealthMonitor& process_health_monitor() {
  static DictationHealthMonitor monitor(core::Clock::system(), [] { return read_memory_pressure(); });
  return monitor;
}

void record_dictation_latency(DictationHealthMonitor& monitor, std::uint32_t processing_ms, const MainEmitter& emit_to_main) {
  auto reason = monitor.record(processing_ms);
  if (reason && emit_to_main) emit_to_main(kMachineStrugglingEvent, struggling_payload(*reason));
}

void record_dictation_latency(std::uint32_t processing_ms, const MainEmitter& emit_to_main) {
  record_dictation_latency(process_health_monitor(), processing_ms, emit_to_main);
}

}  // namespace orvalo::health
