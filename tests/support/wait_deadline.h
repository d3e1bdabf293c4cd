// A deadline for a wait that has none of its own: a join of a thread that runs the code under
// test, a future's get, a condition waited on without a time-out. A fault that keeps such a wait
// from ending fails the test with a message instead of hanging the run:
//
//   {
//     WaitDeadline deadline(std::chrono::seconds(60), "the session's fetch threads");
//     for (auto& t : threads) t.join();
//   }
//
// When the guard still lives at its limit, the test fails with "<what> did not end within N s"
// and the program ends at once: the waiting thread can never be released, and a wait without end
// would outlast every deadline of the run. The guard's own thread only sleeps until then.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace orvalo::testing {

// Generous: beside a loaded machine the slowest of these waits ends in well under a second.
inline constexpr std::chrono::seconds kWaitDeadline{120};

class WaitDeadline {
 public:
  explicit WaitDeadline(std::string what, std::chrono::milliseconds limit = kWaitDeadline)
      : what_(std::move(what)), limit_(limit), watcher_([this] { watch(); }) {}
  WaitDeadline(const WaitDeadline&) = delete;
  WaitDeadline& operator=(const WaitDeadline&) = delete;
  ~WaitDeadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    watcher_.join();
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    if (changed_.wait_for(lock, limit_, [&] { return done_; })) return;
    ADD_FAILURE() << what_ << " did not end within "
                  << std::chrono::duration_cast<std::chrono::seconds>(limit_).count() << " s";
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
  }

  std::string what_;
  std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread watcher_;  // last: started once the rest is in place
};

}  // namespace orvalo::testing
