// A fake of the shell's event emitter that records every event (window label "*" for events to
// every window) and can react to one, e.g. deliver a refreshed sign-in token when asked for it.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/emitter.h"

namespace orvalo::testing {

struct EmittedEvent {
  std::string window;  // "*" for every window
  std::string event;
  nlohmann::json payload;
};

class RecordingEmitter final : public shell::Emitter {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override { record("*", event, payload); }
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override {
    record(label, event, payload);
  }

  // Called after each recorded event, outside the lock.
  void on_emit(std::function<void(const EmittedEvent&)> reaction) {
    std::lock_guard lock(mutex_);
    reaction_ = std::move(reaction);
  }

  std::vector<EmittedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The recorded events named `event`, in order.
  std::vector<EmittedEvent> named(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<EmittedEvent> out;
    for (const auto& e : events_) {
      if (e.event == event) out.push_back(e);
    }
    return out;
  }
  size_t count(std::string_view event) const { return named(event).size(); }

 private:
  void record(std::string_view window, std::string_view event, const nlohmann::json& payload) {
    EmittedEvent e{std::string(window), std::string(event), payload};
    std::function<void(const EmittedEvent&)> reaction;
    {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
      reaction = reaction_;
    }
    if (reaction) reaction(e);
  }

  mutable std::mutex mutex_;
  std::vector<EmittedEvent> events_;
  std::function<void(const EmittedEvent&)> reaction_;
};

}  // namespace orvalo::testing
