#include "agent_bridge/round_trip.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "core/clock.h"
#include "shell/app.h"

namespace orvalo::agent_bridge {
namespace {

constexpr std::string_view kNotReady = "Orvalo's window isn't ready yet. Try again in a moment.";
constexpr std::string_view kNoAnswer =
    "Orvalo didn't answer in time. Make sure Orvalo is open and signed in, then try again.";
// How often a wait looks at the clock again (so a wait measured on a test clock ends too).
constexpr std::chrono::milliseconds kWaitSlice{50};

std::atomic<std::uint64_t> g_round_trips{0};

// Holds at most one reply; the first offered wins, later ones are dropped.
struct Slot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Reply> reply;
  bool open = true;

  void offer(Reply r) {
    {
      std::lock_guard lock(mutex);
      if (!open || reply) return;
      reply = std::move(r);
    }
    ready.notify_all();
  }
};

}  // namespace

bool AppWindowBus::emit_to_main(std::string_view event, const nlohmann::json& payload) {
  if (!app_.get_window(kMainWindowLabel)) return false;
  app_.emit_to(kMainWindowLabel, event, payload);
  return true;
}

std::uint64_t AppWindowBus::listen(std::string_view event, Handler handler) {
  return app_.listen_event(std::string(event), std::move(handler));
}

void AppWindowBus::unlisten(std::uint64_t id) { app_.unlisten_event(id); }

std::string round_trip_id(std::int64_t unix_ms, std::uint64_t n) {
  return "agent-" + std::to_string(unix_ms) + "-" + std::to_string(n);
}

Reply ask_main_window(WindowBus& bus, std::string_view action, const nlohmann::json& params,
                      const RoundTripOptions& options) {
  const core::Clock& clock = options.clock ? *options.clock : core::Clock::system();
  const std::string id = round_trip_id(clock.now_unix_ms(), g_round_trips.fetch_add(1));
  auto slot = std::make_shared<Slot>();
  // Only the main window's page may answer: another window's page (or the core) cannot stand in
  // for it.
  const std::uint64_t listener =
      bus.listen(kBridgeResponseEvent, [slot, id](const std::string& payload, const std::string& source) {
        if (source != kMainWindowLabel) return;
        auto answer = parse_frontend_reply(payload);
        if (!answer || answer->id != id) return;
        slot->offer(std::move(answer->reply));
      });

  nlohmann::json payload = nlohmann::json::object();
  payload["action"] = std::string(action);
  payload["id"] = id;
  payload["params"] = params;
  Reply result = Reply::error("app_not_ready", std::string(kNotReady));
  if (bus.emit_to_main(kBridgeRequestEvent, payload)) {
    const auto deadline = clock.monotonic() + options.wait;
    std::unique_lock lock(slot->mutex);
    while (!slot->reply) {
      const auto now = clock.monotonic();
      if (now >= deadline) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      slot->ready.wait_for(lock, std::min(left + std::chrono::milliseconds(1), kWaitSlice));
    }
    slot->open = false;
    result = slot->reply ? std::move(*slot->reply) : Reply::error("app_not_ready", std::string(kNoAnswer));
  }
  bus.unlisten(listener);
  return result;
}

}  // namespace orvalo::agent_bridge
