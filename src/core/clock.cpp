/*
 * Supplies the real clocks through one shared object, and a sleep on a condition variable that
 * another thread can cut short.
 */
#include "core/clock.h"

namespace orvalo::core {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point monotonic() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

std::int64_t Clock::now_unix_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
}

Clock& Clock::system() {
  static SystemClock clock;
  return clock;
}

bool RealSleeper::sleep_for(std::chrono::nanoseconds duration) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before waiting, so an earlier interrupt() gives false at once; a
  // spurious wake-up goes on waiting.
  return !wake_.wait_for(lock, duration, [this] { return interrupted_; });
}

void RealSleeper::interrupt() {
  {
    // Setting the flag under the lock keeps it from falling between a sleeper's test and its wait.
    std::lock_guard lock(mutex_);
    interrupted_ = true;
  }
  wake_.notify_all();
}

void RealSleeper::reset() {
  std::lock_guard lock(mutex_);
  interrupted_ = false;
}

}  // namespace orvalo::core
