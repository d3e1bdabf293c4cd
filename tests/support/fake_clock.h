// Fakes of the time seams: a clock that moves only when told, and a sleeper that advances that
// clock instead of waiting. Both are safe from several threads.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "core/clock.h"

namespace orvalo::testing {

class FakeClock final : public core::Clock {
 public:
  // Starts at 2026-01-01T00:00:00Z wall time and an arbitrary monotonic origin.
  FakeClock();
  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point monotonic() const override;
  void advance(std::chrono::nanoseconds by);
  void set_now(std::chrono::system_clock::time_point wall);

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point mono_;
};

// Each sleep advances the clock by its duration and returns at once (false once interrupted).
class FakeSleeper final : public core::Sleeper {
 public:
  explicit FakeSleeper(FakeClock& clock) : clock_(clock) {}
  bool sleep_for(std::chrono::nanoseconds duration) override;
  void interrupt() override { interrupted_ = true; }
  void reset() override { interrupted_ = false; }
  std::vector<std::chrono::nanoseconds> sleeps() const;

 private:
  FakeClock& clock_;
  std::atomic<bool> interrupted_{false};
  mutable std::mutex mutex_;
  std::vector<std::chrono::nanoseconds> sleeps_;
};

}  // namespace orvalo::testing
