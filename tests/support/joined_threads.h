// Background work a test starts on threads it joins before the objects that work uses go: hand
// `spawner()` to code that takes a function to start a task on a thread of its own.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "support/wait_deadline.h"

namespace orvalo::testing {

class JoinedThreads {
 public:
  JoinedThreads() = default;
  JoinedThreads(const JoinedThreads&) = delete;
  JoinedThreads& operator=(const JoinedThreads&) = delete;
  ~JoinedThreads() { join(); }

  void start(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(task));
  }
  std::function<void(std::function<void()>)> spawner() {
    return [this](std::function<void()> task) { start(std::move(task)); };
  }
  // Waits for every thread started so far (tasks they start meanwhile are joined by a later call).
  void join() {
    std::vector<std::thread> started;
    {
      std::lock_guard lock(mutex_);
      started.swap(threads_);
    }
    const WaitDeadline deadline("the test's background threads");
    for (auto& t : started) t.join();
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace orvalo::testing
