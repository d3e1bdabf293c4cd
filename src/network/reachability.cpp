/*
 * Tracks whether the cloud is worth trying, from two independent signals: the operating system's
 * network report, held in atomics, and a time window opened by a failed connection, guarded by a
 * mutex. A successful answer overrides both. Changes for the better run a hook so that waiting
 * work can resume.
 */
#include "network/reachability.h"

#include "core/http.h"
#include "logging/log.h"

namespace orvalo::network {
namespace {
constexpr std::string_view kTarget = "orvalo_app_lib::network";
}

std::string_view offline_reason_text(OfflineReason reason) {
  switch (reason) {
    case OfflineReason::NoNetwork:
      return "this computer is offline";
    case OfflineReason::RecentFailure:
      return "Orvalo's cloud could not be reached moments ago";
  }
  return "";
}

Reachability::Reachability(const core::Clock& clock) : clock_(clock) {}

Reachability& Reachability::global() {
  static Reachability instance;
  return instance;
}

std::optional<OfflineReason> offline_reason() { return Reachability::global().offline_reason(); }

std::optional<OfflineReason> Reachability::offline_reason() const {
  if (os_offline_.load()) return OfflineReason::NoNetwork;
  std::lock_guard lock(window_mutex_);
  // The window closes by the passing of time alone; no timer clears the value, and expiry does not
  // run the hook.
  if (unreachable_until_ && clock_.monotonic() < *unreachable_until_) return OfflineReason::RecentFailure;
  return std::nullopt;
}

void Reachability::note_success() {
  const bool was_offline = os_offline_.exchange(false);
  if (was_offline) logging::info(kTarget, "network: the cloud answered although the OS reported offline; trusting the cloud");
  // True for an expired window too, since only its presence is tested, so the first success after
  // one also runs the hook.
  const bool had_window = clear_recent_failure();
  if (had_window) logging::info(kTarget, "network: Orvalo's cloud is reachable again");
  if (was_offline || had_window) run_hook();
}

void Reachability::note_failure(const core::http::Error& error) {
  if (!error.is_connect()) return;
  bool new_window = false;
  {
    std::lock_guard lock(window_mutex_);
    const auto now = clock_.monotonic();
    // Further failures push the end back but log nothing: failures at 0 and half a window keep it
    // open until one and a half.
    new_window = !unreachable_until_ || *unreachable_until_ <= now;
    unreachable_until_ = now + kUnreachableWindow;
  }
  if (new_window) {
    logging::info(kTarget, "network: could not connect to Orvalo's cloud; on-device for up to {}s",
                  kUnreachableWindow.count());
  }
}

bool Reachability::clear_recent_failure() {
  std::lock_guard lock(window_mutex_);
  const bool was_set = unreachable_until_.has_value();
  unreachable_until_.reset();
  return was_set;
}

void Reachability::set_network_online(bool online) {
  const bool reported_before = os_reported_.exchange(true);
  const bool was_offline = os_offline_.exchange(!online);
  if (was_offline != !online) {
    if (online) {
      logging::info(kTarget, "network: this computer is online again");
      clear_recent_failure();
      run_hook();
    } else {
      logging::info(kTarget, "network: this computer is offline; cloud features use their on-device path");
    }
  } else if (online && !reported_before) {
    // Work held from an earlier run resumes right after start-up.
    run_hook();
  }
}

bool Reachability::set_reachability_hook(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex_);
  // A separate flag, so even an empty function counts as set and blocks later calls.
  if (hook_set_) return false;
  hook_ = std::move(hook);
  hook_set_ = true;
  return true;
}

void Reachability::run_hook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hook_mutex_);
    // Copied so that the call happens without the lock; a hook that calls set_reachability_hook
    // would otherwise deadlock.
    hook = hook_;
  }
  if (hook) hook();
}

}  // namespace orvalo::network
