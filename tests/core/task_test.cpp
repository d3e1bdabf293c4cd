// The cancellable task handle.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <stdexcept>
#include <thread>

#include "core/task.h"
#include "runtime/runtime.h"

namespace orvalo::core {
namespace {

using namespace std::chrono_literals;

// An executor the test runs by hand.
struct ManualQueue {
  std::deque<std::function<void()>> tasks;
  TaskSpawner spawner() {
    return [this](std::function<void()> run) { tasks.push_back(std::move(run)); };
  }
  void run_all() {
    while (!tasks.empty()) {
      auto t = std::move(tasks.front());
      tasks.pop_front();
      t();
    }
  }
};

TEST(TaskHandle, AwaitGivesTheBodysResult) {
  ManualQueue q;
  auto task = spawn_task(q.spawner(), [](const CancelToken&) { return 42; });
  EXPECT_FALSE(task.finished());
  q.run_all();
  EXPECT_TRUE(task.finished());
  EXPECT_EQ(task.await(), 42);
}

TEST(TaskHandle, AbortRaisesTheTokenTheBodySees) {
  ManualQueue q;
  auto task = spawn_task(q.spawner(), [](const CancelToken& cancel) {
    return cancel.cancelled() ? std::string("stopped") : std::string("ran");
  });
  auto other = spawn_task(q.spawner(), [](const CancelToken& cancel) { return cancel.cancelled(); });
  task.abort();
  EXPECT_TRUE(task.token().cancelled());
  EXPECT_FALSE(other.token().cancelled());  // each task has its own token
  q.run_all();
  EXPECT_EQ(task.await(), "stopped");
  EXPECT_FALSE(other.await());
}

TEST(TaskHandle, OnTheRuntimeAnAbortStopsALoopingBody) {
  runtime::Runtime rt({.workers = 1});
  auto task = spawn_task([&rt](std::function<void()> run) { rt.spawn_blocking(std::move(run)); },
                         [](const CancelToken& cancel) {
                           int rounds = 0;
                           while (!cancel.cancelled()) {
                             ++rounds;
                             std::this_thread::yield();
                           }
                           return rounds >= 0;
                         });
  EXPECT_FALSE(task.finished());  // it loops until aborted
  task.abort();
  ASSERT_TRUE(task.wait_for(10s));
  EXPECT_TRUE(task.await());
}

TEST(TaskHandle, ProgressCheckEndsATransferOnceCancelled) {
  CancelToken cancel;
  auto check = http_progress_check(cancel);
  EXPECT_TRUE(check(0, 0));
  cancel.cancel();
  EXPECT_FALSE(check(10, 100));
}

TEST(TaskHandle, ExceptionsAndDroppedBodiesReachAwait) {
  ManualQueue q;
  auto throwing = spawn_task(q.spawner(), [](const CancelToken&) -> int { throw std::runtime_error("bad"); });
  q.run_all();
  EXPECT_THROW(throwing.await(), std::runtime_error);

  auto dropped = spawn_task([](std::function<void()>) {}, [](const CancelToken&) { return 1; });
  EXPECT_THROW(dropped.await(), std::future_error);

  // A move-only body and a void result.
  ManualQueue q2;
  auto flag = std::make_unique<int>(7);
  int seen = 0;
  auto v = spawn_task(q2.spawner(), [p = std::move(flag), &seen](const CancelToken&) { seen = *p; });
  q2.run_all();
  v.await();
  EXPECT_EQ(seen, 7);
}

}  // namespace
}  // namespace orvalo::core
