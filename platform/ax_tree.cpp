#include "platform/ax_tree.h"

namespace orvalo::platform {

std::vector<std::optional<AxNodeRead>> AxApplication::read_many(std::span<AxElement* const> elements,
                                                                 std::chrono::nanoseconds time_left) {
  const auto deadline = std::chrono::steady_clock::now() + time_left;
  std::vector<std::optional<AxNodeRead>> out;
  out.reserve(elements.size());
  for (AxElement* element : elements) {
    if (element && std::chrono::steady_clock::now() <= deadline) out.push_back(element->read());
    else out.emplace_back();
  }
  return out;
}

}  // namespace orvalo::platform
