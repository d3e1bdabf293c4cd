// The abort of one live-stream task: raised by the recorder when a meeting is cancelled, or when a
// stop has waited its time for the task; the task's waits watch it and end at once.
//
//   auto abort = std::make_shared<StreamAbort>();
//   auto listening = abort->subscribe([&] { wake_my_waits(); });   // runs at once if already raised
//   abort->raise();                                                // from any thread, idempotent
//
// Safe from any thread. A listener runs on the raising thread (or the subscribing one when the
// abort was raised before) and must not block; it is never called after its handle is released.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace orvalo::managers::meeting {

class StreamAbort : public std::enable_shared_from_this<StreamAbort> {
 public:
  using Listening = std::shared_ptr<void>;

  void raise() {
    std::lock_guard lock(mutex_);
    if (raised_) return;
    raised_ = true;
    for (auto& [id, listener] : listeners_) listener();
  }
  bool raised() const {
    std::lock_guard lock(mutex_);
    return raised_;
  }
  // Keeps `listener` until the returned handle is released.
  [[nodiscard]] Listening subscribe(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    if (raised_) listener();
    const std::uint64_t id = next_id_++;
    listeners_.emplace(id, std::move(listener));
    return std::shared_ptr<void>(nullptr, [self = shared_from_this(), id](void*) {
      std::lock_guard lock(self->mutex_);
      self->listeners_.erase(id);
    });
  }

 private:
  mutable std::mutex mutex_;
  bool raised_ = false;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::function<void()>> listeners_;
};

}  // namespace orvalo::managers::meeting
