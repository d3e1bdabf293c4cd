// A value and the mutex that guards it, for long-lived states held in the shell's shared state:
// lock `mutex` for every read and write of `value`.
//
//   struct LastThing : core::Guarded<std::optional<std::string>> {};
//   std::lock_guard lock(thing->mutex); thing->value = "...";
#pragma once

#include <mutex>

namespace orvalo::core {

template <typename T>
struct Guarded {
  mutable std::mutex mutex;
  T value{};
};

}  // namespace orvalo::core
