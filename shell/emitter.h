// How the core sends named events with JSON payloads to the web interface: to every window or to
// one window by label. The shell's application handle implements it; tests use a recording fake.
// Implementations are safe to call from any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace orvalo::shell {

class Emitter {
 public:
  virtual ~Emitter() = default;
  // Sends `event` with `payload` to every window.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  // Sends `event` with `payload` to the window labelled `label` only (no-op if there is none).
  virtual void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) = 0;
};

}  // namespace orvalo::shell
