#include "core/poisonable_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace orvalo::core {
namespace {

TEST(PoisonableMutex, OnlyAGuardLeftByAnExceptionPoisons) {
  PoisonableMutex<int> m(1);
  {
    auto g = m.lock();
    *g = 2;
  }
  EXPECT_FALSE(m.poisoned());
  // An exception that starts and ends inside the critical section poisons nothing.
  {
    auto g = m.lock();
    try {
      throw std::runtime_error("handled inside");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(m.poisoned());
  // A guard taken while another exception is already unwinding (a destructor's clean-up) and left
  // normally poisons nothing either.
  struct LocksOnUnwind {
    PoisonableMutex<int>& m;
    ~LocksOnUnwind() { auto g = m.lock(); *g = 3; }
  };
  try {
    LocksOnUnwind l{m};
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(m.poisoned());
  EXPECT_EQ(*m.lock(), 3);
  try {
    auto g = m.lock();
    *g = 4;
    throw std::runtime_error("escapes the holder");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.poisoned());
  auto g = m.lock();
  EXPECT_TRUE(g.poisoned());
  EXPECT_EQ(*g, 4);  // the value is still there for a holder that takes it over
}

TEST(PoisonableMutex, PoisonIsSeenByOtherThreadsUntilCleared) {
  PoisonableMutex<int> m;
  std::thread([&] {
    try {
      auto g = m.lock();
      throw 1;
    } catch (int) {
    }
  }).join();
  bool seen = false;
  std::thread([&] { seen = m.lock().poisoned(); }).join();
  EXPECT_TRUE(seen);
  m.clear_poison();
  EXPECT_FALSE(m.lock().poisoned());
  m.poison();
  EXPECT_TRUE(m.poisoned());
}

}  // namespace
}  // namespace orvalo::core
