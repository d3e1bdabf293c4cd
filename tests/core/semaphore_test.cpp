// The first-come-first-served counting semaphore.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/semaphore.h"

namespace orvalo::core {
namespace {

using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(FairSemaphore, PermitsAreCountedAndComeBack) {
  FairSemaphore s(2);
  auto a = s.acquire();
  auto b = s.try_acquire();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(s.available(), 0u);
  EXPECT_FALSE(s.try_acquire());
  b->release();
  b->release();  // once only
  EXPECT_EQ(s.available(), 1u);
  {
    auto moved = std::move(*a);
    EXPECT_EQ(s.available(), 1u);
  }
  EXPECT_EQ(s.available(), 2u);
  a.reset();  // the moved-from permit gives nothing back
  EXPECT_EQ(s.available(), 2u);
  // A permit assigned over another gives the old one back.
  auto c = s.acquire();
  auto d = s.acquire();
  *c = std::move(*d);
  EXPECT_EQ(s.available(), 1u);
}

TEST(FairSemaphore, WaitersAreServedInArrivalOrder) {
  FairSemaphore s(1);
  auto first = s.acquire();
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&, i] {
      auto p = s.acquire();
      std::lock_guard lock(m);
      order.push_back(i);
    });
    ASSERT_TRUE(wait_until([&] { return s.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  first.reset();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(s.available(), 1u);
  EXPECT_EQ(s.waiting(), 0u);
}

TEST(FairSemaphore, TryAcquireDoesNotOvertakeAWaiter) {
  FairSemaphore s(1);
  auto held = s.acquire();
  std::thread waiter([&] { auto p = s.acquire(); });
  ASSERT_TRUE(wait_until([&] { return s.waiting() == 1; }));
  // The permit comes back while the waiter is still queued: a try may not jump the queue.
  {
    std::optional<FairSemaphore::Permit> late;
    held.reset();
    late = s.try_acquire();
    if (late) {
      EXPECT_EQ(s.waiting(), 0u) << "try_acquire took the permit while a caller was waiting";
    }
  }
  waiter.join();
}

TEST(FairSemaphore, CloseWakesWaitersWithNothingAndKeepsHandedOutPermits) {
  FairSemaphore s(1);
  auto held = s.acquire();
  std::optional<bool> waiter_got;
  std::thread waiter([&] { waiter_got = s.acquire().has_value(); });
  ASSERT_TRUE(wait_until([&] { return s.waiting() == 1; }));
  s.close();
  waiter.join();
  EXPECT_EQ(waiter_got, false);
  EXPECT_TRUE(s.closed());
  EXPECT_EQ(s.waiting(), 0u);
  EXPECT_FALSE(s.acquire());
  EXPECT_FALSE(s.try_acquire());
  held.reset();
  EXPECT_EQ(s.available(), 1u);
}

TEST(FairSemaphore, ManyThreadsNeverHoldMoreThanThePermits) {
  FairSemaphore s(3);
  std::atomic<int> inside{0}, most{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        auto p = s.acquire();
        const int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        --inside;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(most.load(), 3);
  EXPECT_GE(most.load(), 1);
  EXPECT_EQ(s.available(), 3u);
}

}  // namespace
}  // namespace orvalo::core
