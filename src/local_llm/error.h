// The error of the on-device model server and its chat request: a message (the text the user or a
// caller's log sees) and, for some failures, the underlying cause kept apart from it.
#pragma once

#include <string>

namespace orvalo::local_llm {

struct Error {
  std::string message;  // the display text ("local llm request failed", "no free loopback port", ...)
  std::string cause;    // the underlying operating-system or client error; may be empty

  const std::string& text() const { return message; }
  // "message: cause", or the message alone without a cause (for logs).
  std::string detailed() const { return cause.empty() ? message : message + ": " + cause; }
};

}  // namespace orvalo::local_llm
