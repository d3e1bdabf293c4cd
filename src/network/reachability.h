// Whether the cloud should be tried right now: a cheap, process-wide answer built from what the
// operating system says about connectivity (reported by the web interface) and from what the last
// cloud requests experienced. A request that could not even connect sends every cloud feature to
// its on-device path for the next 60 seconds; any cloud answer, or the network coming back, ends
// that window at once and runs the reachability hook so held work resumes.
//
//   if (auto why = network::offline_reason()) use_on_device(offline_reason_text(*why));
//   network::global().note_success();            // after any HTTP answer
//   network::global().note_failure(http_error);  // after a transport error
//
// Every member is safe from any thread. The two flags are atomics changed with swaps, so exactly
// one caller sees each transition; the window's instant sits behind its own mutex, held only for a
// read or an assignment. The hook runs on the calling thread and must start its own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/clock.h"

namespace orvalo::core::http {
struct Error;
}

namespace orvalo::network {

enum class OfflineReason { NoNetwork, RecentFailure };

// "this computer is offline" / "Orvalo's cloud could not be reached moments ago".
std::string_view offline_reason_text(OfflineReason reason);

inline constexpr std::chrono::seconds kUnreachableWindow{60};

class Reachability {
 public:
  explicit Reachability(const core::Clock& clock = core::Clock::system());

  // None when the cloud may be tried; NoNetwork while the OS reports offline, else RecentFailure
  // while a connection failure's window lasts.
  std::optional<OfflineReason> offline_reason() const;

  // A cloud request got an answer (any status).
  void note_success();
  // A cloud request failed in transport; only a failure to open the connection opens the window.
  void note_failure(const core::http::Error& error);

  // Ends the unreachable window; true when one was set (expired or not).
  bool clear_recent_failure();

  // The body of the command set_network_online.
  void set_network_online(bool online);

  // Sets the hook run whenever reachability comes back; only the first call takes effect.
  bool set_reachability_hook(std::function<void()> hook);

  // The process-wide instance (real clock).
  static Reachability& global();

 private:
  void run_hook();

  const core::Clock& clock_;
  std::atomic<bool> os_offline_{false};
  std::atomic<bool> os_reported_{false};
  mutable std::mutex window_mutex_;
  std::optional<std::chrono::steady_clock::time_point> unreachable_until_;
  std::mutex hook_mutex_;
  std::function<void()> hook_;
  bool hook_set_ = false;
};

// Reachability::global().offline_reason().
std::optional<OfflineReason> offline_reason();

}  // namespace orvalo::network
