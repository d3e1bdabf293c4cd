// Puts `replacement` in place of a process-wide value for the lifetime of the object and puts the
// earlier value back when it goes (the test seam of the environment structs).
//
//   struct Environment { std::function<int()> clock; };
//   Environment& environment();
//   class ScopedEnvironment : public core::ScopedReplacement<Environment> {
//    public:
//     explicit ScopedEnvironment(Environment e) : ScopedReplacement(environment(), std::move(e)) {}
//   };
#pragma once

#include <utility>

namespace orvalo::core {

template <typename T>
class ScopedReplacement {
 public:
  ScopedReplacement(T& slot, T replacement) : slot_(slot), saved_(std::move(slot)) { slot_ = std::move(replacement); }
  ~ScopedReplacement() { slot_ = std::move(saved_); }
  ScopedReplacement(const ScopedReplacement&) = delete;
  ScopedReplacement& operator=(const ScopedReplacement&) = delete;

 private:
  T& slot_;
  T saved_;
};

}  // namespace orvalo::core
