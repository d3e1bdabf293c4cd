// Scripted TextChangeObservers for tests: records which pids observers were made for and how many
// are alive, can fail either step, and fires the current notification on request.
//
//   auto fake = std::make_shared<platform::FakeTextChangeObservers>();
//   fake->fire();                     // one text change of the observed element
//   fake->live_observers();           // observers not destroyed yet
//
// Safe from any thread; fire() runs the callback on the calling thread.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/text_change_observer.h"

namespace orvalo::platform {

class FakeTextChangeObservers final : public TextChangeObservers {
 public:
  std::expected<std::unique_ptr<TextChangeObserver>, std::string> create(std::int32_t pid) override;

  // Makes create() (or add_notification()) fail with `error`; nullopt: succeed.
  void fail_create(std::optional<std::string> error);
  void fail_add(std::optional<std::string> error);
  // Calls the callback of the newest live subscription; false when there is none.
  bool fire();

  std::vector<std::int32_t> created_for() const;  // pids passed to create(), in order
  int live_observers() const;
  int subscriptions() const;                       // successful add_notification calls
  // The AXValue of the element of the newest subscription, when it had one.
  std::optional<std::string> observed_value() const;

 private:
  class Observer;
  struct Shared {
    std::mutex mutex;
    int live = 0;
    int subscriptions = 0;
    std::optional<std::string> add_error;
    std::vector<std::pair<Observer*, std::function<void()>>> callbacks;
    std::optional<std::string> observed_value;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  mutable std::mutex mutex_;
  std::optional<std::string> create_error_;
  std::vector<std::int32_t> created_for_;
};

}  // namespace orvalo::platform
