#include "support/fake_clock.h"

namespace orvalo::testing {

FakeClock::FakeClock()
    : wall_(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}),
      mono_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1000)) {}

std::chrono::system_clock::time_point FakeClock::now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

std::chrono::steady_clock::time_point FakeClock::monotonic() const {
  std::lock_guard lock(mutex_);
  return mono_;
}

void FakeClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
  mono_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by);
}

void FakeClock::set_now(std::chrono::system_clock::time_point wall) {
  std::lock_guard lock(mutex_);
  wall_ = wall;
}

bool FakeSleeper::sleep_for(std::chrono::nanoseconds duration) {
  if (interrupted_) return false;
  {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(duration);
  }
  clock_.advance(duration);
  return !interrupted_;
}

std::vector<std::chrono::nanoseconds> FakeSleeper::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

}  // namespace orvalo::testing
