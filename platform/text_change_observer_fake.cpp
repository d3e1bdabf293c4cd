#include "platform/text_change_observer_fake.h"

#include <algorithm>

namespace orvalo::platform {

class FakeTextChangeObservers::Observer final : public TextChangeObserver {
 public:
  explicit Observer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->live;
  }
  ~Observer() override {
    std::lock_guard lock(shared_->mutex);
    --shared_->live;
    std::erase_if(shared_->callbacks, [this](const auto& c) { return c.first == this; });
  }
  std::expected<void, std::string> add_notification(AccessibleElement& element, std::function<void()> on_change) override {
    auto value = element.string_attribute(kAttrValue);
    std::lock_guard lock(shared_->mutex);
    if (shared_->add_error) return std::unexpected(*shared_->add_error);
    ++shared_->subscriptions;
    shared_->observed_value = value;
    shared_->callbacks.emplace_back(this, std::move(on_change));
    return {};
  }

 private:
  std::shared_ptr<Shared> shared_;
};

std::expected<std::unique_ptr<TextChangeObserver>, std::string> FakeTextChangeObservers::create(std::int32_t pid) {
  {
    std::lock_guard lock(mutex_);
    created_for_.push_back(pid);
    if (create_error_) return std::unexpected(*create_error_);
  }
  return std::unique_ptr<TextChangeObserver>(std::make_unique<Observer>(shared_));
}

void FakeTextChangeObservers::fail_create(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  create_error_ = std::move(error);
}

void FakeTextChangeObservers::fail_add(std::optional<std::string> error) {
  std::lock_guard lock(shared_->mutex);
  shared_->add_error = std::move(error);
}

bool FakeTextChangeObservers::fire() {
  std::function<void()> callback;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->callbacks.empty()) return false;
    callback = shared_->callbacks.back().second;
  }
  callback();
  return true;
}

std::vector<std::int32_t> FakeTextChangeObservers::created_for() const {
  std::lock_guard lock(mutex_);
  return created_for_;
}

int FakeTextChangeObservers::live_observers() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->live;
}

int FakeTextChangeObservers::subscriptions() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->subscriptions;
}

std::optional<std::string> FakeTextChangeObservers::observed_value() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->observed_value;
}

}  // namespace orvalo::platform
