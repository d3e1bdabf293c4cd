// An unbounded multi-producer, single-receiver channel. Senders are cheap to copy; the channel is
// closed for the receiver once every sender is gone and the queue is drained. Sending into a
// channel whose receiver is gone fails without blocking.
//
//   auto [tx, rx] = core::make_channel<Frame>();
//   std::thread producer([tx] { tx.send(Frame{}); });      // each copy of tx counts as a sender
//   while (auto r = rx.recv_for(100ms); r.status != core::RecvStatus::Closed) { ... }
//
// Safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orvalo::core {

enum class RecvStatus { Value, Timeout, Closed };

namespace detail {
template <typename T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Queues `value`; false when the receiver is gone (or this sender was reset).
  bool send(T value) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return true;
  }

  // Queues `value` (moved from) and returns true; when the receiver is gone returns false and
  // leaves `value` as it was.
  bool try_send(T& value) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return true;
  }

  // Gives this sender up (the channel closes when the last one is gone).
  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->ready.notify_all();
    state_.reset();
  }

 private:
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  struct Result {
    RecvStatus status;
    std::optional<T> value;
  };

  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->queue.clear();
  }

  // The next value, waiting at most `timeout`; Closed once every sender is gone and nothing is left.
  template <typename Rep, typename Period>
  Result recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_for(lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (!state_->queue.empty()) {
      Result r{RecvStatus::Value, std::move(state_->queue.front())};
      state_->queue.pop_front();
      return r;
    }
    return {state_->senders == 0 ? RecvStatus::Closed : RecvStatus::Timeout, std::nullopt};
  }

  // Waits without a deadline; nullopt once closed.
  std::optional<T> recv() {
    for (;;) {
      auto r = recv_for(std::chrono::hours(1));
      if (r.status == RecvStatus::Value) return std::move(r.value);
      if (r.status == RecvStatus::Closed) return std::nullopt;
    }
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace orvalo::core
