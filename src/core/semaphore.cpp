#include "core/semaphore.h"

#include <algorithm>

namespace orvalo::core {

FairSemaphore::Permit& FairSemaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = other.owner_;
    other.owner_ = nullptr;
  }
  return *this;
}

void FairSemaphore::Permit::release() {
  if (auto* owner = owner_) {
    owner_ = nullptr;
    owner->give_back();
  }
}

FairSemaphore::FairSemaphore(std::size_t permits) : available_(permits) {}

std::optional<FairSemaphore::Permit> FairSemaphore::acquire() {
  std::unique_lock lock(mutex_);
  if (closed_) return std::nullopt;
  if (queue_.empty() && available_ > 0) {
    --available_;
    return Permit(this);
  }
  const std::uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);
  changed_.wait(lock, [&] { return closed_ || (queue_.front() == ticket && available_ > 0); });
  if (closed_) {
    queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
    return std::nullopt;
  }
  queue_.pop_front();
  --available_;
  // The next waiter may find a permit too (several were given back at once).
  if (!queue_.empty() && available_ > 0) changed_.notify_all();
  return Permit(this);
}

std::optional<FairSemaphore::Permit> FairSemaphore::try_acquire() {
  std::lock_guard lock(mutex_);
  if (closed_ || !queue_.empty() || available_ == 0) return std::nullopt;
  --available_;
  return Permit(this);
}

void FairSemaphore::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool FairSemaphore::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t FairSemaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

std::size_t FairSemaphore::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void FairSemaphore::give_back() {
  {
    std::lock_guard lock(mutex_);
    ++available_;
  }
  changed_.notify_all();
}

}  // namespace orvalo::core
