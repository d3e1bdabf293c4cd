#include "agent_bridge/bridge_info.h"

#include <mutex>

namespace orvalo::agent_bridge {
namespace {
std::mutex& token_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::optional<std::string>& token_slot() {
  static auto* t = new std::optional<std::string>;
  return *t;
}
}  // namespace

std::optional<std::string> agent_bridge_token() {
  std::lock_guard lock(token_mutex());
  return token_slot();
}

void set_agent_bridge_token(std::string token) {
  std::lock_guard lock(token_mutex());
  if (!token_slot()) token_slot() = std::move(token);
}

}  // namespace orvalo::agent_bridge
