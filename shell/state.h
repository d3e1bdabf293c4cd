// The shared-state map: one value per type, looked up by type. The first registration of a type
// wins; registering it again keeps the first value. Values are held by shared_ptr so commands,
// threads and event handlers can keep them alive. Safe from any thread.
//
//   state.manage(std::make_shared<HistoryManager>(...));
//   auto history = state.try_get<HistoryManager>();   // nullptr when never registered
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace orvalo::shell {

class StateMap {
 public:
  // Registers `value` for T; returns false (and keeps the first value) when T is already registered.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))).second;
  }

  // The registered value for T, or nullptr.
  template <typename T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  template <typename T>
  bool contains() const {
    std::lock_guard lock(mutex_);
    return values_.contains(std::type_index(typeid(T)));
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace orvalo::shell
