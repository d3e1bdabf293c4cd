// The round trip through the main window: an action that needs the web interface sends it
// "agent-bridge-request" {action, id, params} and waits (at most 60 s) for the first
// "agent-bridge-response" that carries the same id and comes from the main window's page.
//
//   AppWindowBus bus(app);
//   Reply reply = ask_main_window(bus, "add_recording", params);   // or an app_not_ready error
//
// Ids read "agent-<wall ms>-<counter>", the counter being process-wide and atomic, so concurrent
// round trips never take each other's answers. Blocks the calling thread: run it on the blocking
// pool. Safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent_bridge/wire.h"

namespace orvalo::core {
class Clock;
}
namespace orvalo::shell {
class App;
}

namespace orvalo::agent_bridge {

inline constexpr std::string_view kBridgeRequestEvent = "agent-bridge-request";
inline constexpr std::string_view kBridgeResponseEvent = "agent-bridge-response";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::chrono::seconds kMainWindowWait{60};

// What the round trip needs of the application's event bus.
class WindowBus {
 public:
  using Handler = std::function<void(const std::string& payload_json, const std::string& source_label)>;
  virtual ~WindowBus() = default;
  // Sends `event` to the main window only; false when there is no main window to send it to.
  virtual bool emit_to_main(std::string_view event, const nlohmann::json& payload) = 0;
  // A core listener of `event` (any window, or the core: the label says who sent it).
  virtual std::uint64_t listen(std::string_view event, Handler handler) = 0;
  virtual void unlisten(std::uint64_t id) = 0;
};

// The bus of the running application.
class AppWindowBus final : public WindowBus {
 public:
  explicit AppWindowBus(shell::App& app) : app_(app) {}
  bool emit_to_main(std::string_view event, const nlohmann::json& payload) override;
  std::uint64_t listen(std::string_view event, Handler handler) override;
  void unlisten(std::uint64_t id) override;

 private:
  shell::App& app_;
};

struct RoundTripOptions {
  const core::Clock* clock = nullptr;  // ids and the wait; default: the system clock
  std::chrono::milliseconds wait = kMainWindowWait;
};

// "agent-<ms>-<n>" for the wall time `unix_ms` and counter value `n`.
std::string round_trip_id(std::int64_t unix_ms, std::uint64_t n);

// The main window's Reply, or Error "app_not_ready" when the emit failed or no answer came in time.
Reply ask_main_window(WindowBus& bus, std::string_view action, const nlohmann::json& params,
                      const RoundTripOptions& options = {});

}  // namespace orvalo::agent_bridge
