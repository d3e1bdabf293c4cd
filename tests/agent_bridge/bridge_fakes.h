// Test helpers of the agent bridge: an in-memory WindowBus standing in for the application's
// event bus (it records what is emitted and lets a test answer as any window), and a started
// bridge on a temporary data folder.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_bridge/round_trip.h"

namespace orvalo::agent_bridge::testing {

class FakeBus final : public WindowBus {
 public:
  bool has_main_window = true;

  bool emit_to_main(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    if (!has_main_window) return false;
    emitted_.push_back({std::string(event), payload});
    return true;
  }
  std::uint64_t listen(std::string_view event, Handler handler) override {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_++;
    listeners_[id] = {std::string(event), std::move(handler)};
    return id;
  }
  void unlisten(std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
  }

  // Delivers `payload` to every listener of `event` as if the page of window `source` sent it.
  void deliver(const std::string& event, const std::string& payload, const std::string& source = "main") {
    std::vector<Handler> handlers;
    {
      std::lock_guard lock(mutex_);
      for (auto& [id, l] : listeners_)
        if (l.first == event) handlers.push_back(l.second);
    }
    for (auto& h : handlers) h(payload, source);
  }
  std::vector<std::pair<std::string, nlohmann::json>> emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
  }
  std::size_t listener_count() const {
    std::lock_guard lock(mutex_);
    return listeners_.size();
  }
  // The id of the last request sent to the main window, if any.
  std::optional<std::string> last_request_id() const {
    std::lock_guard lock(mutex_);
    if (emitted_.empty()) return std::nullopt;
    return emitted_.back().second.value("id", "");
  }

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::pair<std::string, Handler>> listeners_;
  std::vector<std::pair<std::string, nlohmann::json>> emitted_;
};

}  // namespace orvalo::agent_bridge::testing
