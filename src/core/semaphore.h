// A first-come-first-served counting semaphore for threads: a fixed number of permits, taken by
// blocking callers in the order they asked and given back when the caller's Permit goes.
//
//   core::FairSemaphore slots(3);
//   auto permit = slots.acquire();          // waits, behind every earlier waiter, for a free permit
//   if (!permit) return "closed";           // close() was called
//   ... work that holds one of the three permits ...
//   // the permit returns when `permit` is destroyed (or permit->release())
//
// Fairness: a caller never overtakes an earlier waiter, even when a permit is free at the moment it
// arrives and the earlier waiter has not yet woken; try_acquire succeeds only when nobody waits.
// close() wakes every waiter with nothing and refuses every later acquire; permits already handed
// out stay valid and still come back. All methods are safe from any thread. A Permit must not
// outlive its semaphore.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace orvalo::core {

class FairSemaphore {
 public:
  // One permit taken from a semaphore; gives it back once, when released or destroyed. Move-only.
  class Permit {
   public:
    Permit(Permit&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }
    // Gives the permit back now; later calls do nothing.
    void release();

   private:
    friend class FairSemaphore;
    explicit Permit(FairSemaphore* owner) : owner_(owner) {}
    FairSemaphore* owner_;
  };

  explicit FairSemaphore(std::size_t permits);
  FairSemaphore(const FairSemaphore&) = delete;
  FairSemaphore& operator=(const FairSemaphore&) = delete;

  // Waits in arrival order for a permit; nullopt once the semaphore is closed.
  std::optional<Permit> acquire();
  // A permit at once when one is free and nobody is waiting; otherwise nullopt.
  std::optional<Permit> try_acquire();
  // Refuses every waiting and later acquire. Cannot be undone.
  void close();

  bool closed() const;
  // Permits free right now.
  std::size_t available() const;
  // Callers blocked in acquire() right now.
  std::size_t waiting() const;

 private:
  void give_back();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t available_;
  bool closed_ = false;
  std::uint64_t next_ticket_ = 0;
  std::deque<std::uint64_t> queue_;  // tickets of the blocked callers, oldest first
};

}  // namespace orvalo::core
