// Time seams: every module that reads the time or waits takes a Clock and a Sleeper, so tests
// drive time with the fakes in tests/support/fake_clock.h instead of sleeping.
//
// Clock::system() and a RealSleeper are safe to use from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orvalo::core {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time (may jump when the user changes the system time).
  virtual std::chrono::system_clock::time_point now() const = 0;
  // Monotonic time for intervals and deadlines.
  virtual std::chrono::steady_clock::time_point monotonic() const = 0;

  // Milliseconds since the Unix epoch of now().
  std::int64_t now_unix_ms() const;

  // The process-wide real clock.
  static Clock& system();
};

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Waits for `duration` or until interrupt(); returns true when the whole time passed,
  // false when interrupted (at once if interrupt() was called before and not reset()).
  virtual bool sleep_for(std::chrono::nanoseconds duration) = 0;
  // Wakes every current sleep and makes later sleeps return false until reset().
  virtual void interrupt() = 0;
  virtual void reset() = 0;
};

// A Sleeper on a condition variable; interrupt() is sticky until reset().
class RealSleeper final : public Sleeper {
 public:
  bool sleep_for(std::chrono::nanoseconds duration) override;
  void interrupt() override;
  void reset() override;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool interrupted_ = false;
};

}  // namespace orvalo::core
