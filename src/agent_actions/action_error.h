// The error form of every agent action: a short machine code and a message for the agent. The
// bridge answers it as {"status": "error", "code": <code>, "message": <message>}. Plain data.
#pragma once

#include <string>

namespace orvalo::agent_actions {

struct ActionError {
  std::string code;
  std::string message;

  bool operator==(const ActionError&) const = default;
};

}  // namespace orvalo::agent_actions
