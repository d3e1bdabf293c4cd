// A mutex around a value that remembers a failure inside its critical section: a guard destroyed
// while an exception unwinds through it marks the mutex poisoned, and every later lock sees that.
// The holder decides what poisoning means (refuse, or take the value over and carry on).
//
//   core::PoisonableMutex<std::optional<Thing>> slot;
//   {
//     auto guard = slot.lock();
//     if (guard.poisoned()) return "lock poisoned";   // or use *guard anyway
//     guard->emplace(...);
//   }   // an exception thrown above, before this brace, poisons `slot`
//
// lock() blocks like std::mutex::lock; guards are movable and not copyable. Safe from any thread.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace orvalo::core {

template <typename T>
class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
    }
    // True when an earlier holder left by an exception (or poison() was called).
    bool poisoned() const { return owner_->poisoned_.load(); }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    PoisonableMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  PoisonableMutex() = default;
  explicit PoisonableMutex(T value) : value_(std::move(value)) {}
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  Guard lock() { return Guard(*this); }
  bool poisoned() const { return poisoned_.load(); }
  // Marks the mutex poisoned without an exception (a holder that found its value broken).
  void poison() { poisoned_.store(true); }
  // Forgets an earlier poisoning, for a holder that has repaired the value (and for tests).
  void clear_poison() { poisoned_.store(false); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace orvalo::core
