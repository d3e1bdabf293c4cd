// The call detection loop: every tick it asks the probe for the running calls, holds a call seen
// only as a sound-server client back until it has lasted 20 seconds, drops the applications the
// user opted out of, and sends "meeting-app-snapshot" to the main window when the set of running
// calls changed, and on every tick while a meeting records. It starts nothing itself.
//
//   auto handle = start_meeting_app_watch(deps);   // thread "meeting-app-watch"; sleeps first
//   app.manage(handle);                             // the watch ends when the handle goes
//
// The state lives in the watch and is shared with nothing; one thread runs it. The deps are
// called from that thread only and must not reach state that can go before the handle.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "meeting_apps/kinds.h"
#include "settings/app_settings.h"

namespace orvalo::meeting_apps {

inline constexpr std::chrono::seconds kHoldBack{20};
inline constexpr std::chrono::seconds kRecordingInterval{1};
inline constexpr std::chrono::seconds kIdleInterval{2};
inline constexpr std::string_view kSnapshotEvent = "meeting-app-snapshot";

struct WatchDeps {
  std::function<settings::AppSettings()> settings;               // read on every tick
  std::function<bool()> is_recording;                             // none: never recording
  std::function<std::vector<MeetingAppDetection>()> probe;
  std::function<void(const nlohmann::json& payload)> emit;        // to the main window
  const core::Clock* clock = &core::Clock::system();
  core::Sleeper* sleeper = nullptr;
};

class MeetingAppWatch {
 public:
  explicit MeetingAppWatch(WatchDeps deps) : deps_(std::move(deps)) {}
  // One tick after the sleep; returns how long to sleep before the next.
  std::chrono::seconds tick();

 private:
  bool recording() const { return deps_.is_recording && deps_.is_recording(); }

  WatchDeps deps_;
  std::set<MeetingAppKind> previous_;
  std::map<MeetingAppKind, std::chrono::steady_clock::time_point> first_seen_;
  bool was_recording_ = false;
};

// The task's body: sleep, tick, forever; returns when a sleep is interrupted.
void watch_meeting_apps(WatchDeps deps);

// A running watch on a thread of its own. Destroying the handle interrupts its sleep and joins
// the thread (a tick under way ends first).
class WatchHandle {
 public:
  WatchHandle(std::shared_ptr<core::Sleeper> sleeper, std::thread thread);
  ~WatchHandle();
  WatchHandle(const WatchHandle&) = delete;
  WatchHandle& operator=(const WatchHandle&) = delete;

 private:
  std::shared_ptr<core::Sleeper> sleeper_;
  std::thread thread_;
};

// Starts watch_meeting_apps(deps) on its own thread with a real sleeper (deps.sleeper is replaced).
std::shared_ptr<WatchHandle> start_meeting_app_watch(WatchDeps deps);

}  // namespace orvalo::meeting_apps
