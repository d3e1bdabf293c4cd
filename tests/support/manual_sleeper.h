// A Sleeper whose sleeps end only when the test moves its time on past their deadline (or calls
// interrupt()), for background threads that wait long periods: the test sees them asleep, acts,
// then advances. Safe from several threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "core/clock.h"

namespace orvalo::testing {

class ManualSleeper final : public core::Sleeper {
 public:
  bool sleep_for(std::chrono::nanoseconds duration) override {
    std::unique_lock lock(mutex_);
    const auto deadline = now_ + duration;
    ++sleeping_;
    deadlines_.insert(deadline);
    changed_.notify_all();
    changed_.wait(lock, [&] { return interrupted_ || now_ >= deadline; });
    deadlines_.erase(deadlines_.find(deadline));
    --sleeping_;
    changed_.notify_all();
    return !interrupted_;
  }
  void interrupt() override {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    changed_.notify_all();
  }
  void reset() override {
    std::lock_guard lock(mutex_);
    interrupted_ = false;
  }
  // Moves time on; sleeps whose deadline has passed return true.
  void advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    now_ += by;
    changed_.notify_all();
  }
  // Waits until exactly `count` threads are asleep; false on timeout.
  bool wait_for_sleepers(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return sleeping_ == count; });
  }
  // Waits until exactly `count` threads are asleep and none of them is due (each woken sleeper
  // has gone back to sleep or left); false on timeout.
  bool wait_for_settled_sleepers(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return sleeping_ == count && (deadlines_.empty() || *deadlines_.begin() > now_);
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::chrono::nanoseconds now_{0};
  int sleeping_ = 0;
  std::multiset<std::chrono::nanoseconds> deadlines_;
  bool interrupted_ = false;
};

}  // namespace orvalo::testing
