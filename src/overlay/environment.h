// What the overlay panels need from the rest of the system, as replaceable functions: the
// settings, the runtime phase, short-lived timer threads and their sleeps, the left mouse
// button's state, the desktop's screen descriptions (camera housings), the recording state and
// the cancel binding. The process-wide environment() starts with the real ones; tests swap
// single members through ScopedEnvironment.
//
// Threading: the members are called from any thread; replace them only while no overlay work
// runs (tests do it before they start).
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/scoped_replacement.h"
#include "overlay/geometry.h"
#include "settings/app_settings.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::overlay {

struct Environment {
  std::function<settings::AppSettings()> settings;
  std::function<void(settings::AppSettings)> write_settings;
  std::function<void(std::string_view)> set_phase;
  // Starts `job` on a short-lived detached thread.
  std::function<void(std::function<void()>)> start_thread;
  // The sleeps of those threads (fade-out, notch hide, settle diagnostics, resize watchdog).
  core::Sleeper* sleeper = nullptr;
  // Whether the left mouse button is down now; nullopt when it cannot be read.
  std::function<std::optional<bool>()> left_button_down;
  // The desktop's screens with their camera housings (none on this desktop).
  std::function<std::vector<ScreenInfo>()> screens;
  // True while a dictation records.
  std::function<bool(shell::App&)> is_recording;
  // Takes the cancel shortcut out of the keyboard backend.
  std::function<void(shell::App&)> unregister_cancel_shortcut;
};

// The process-wide environment.
Environment& environment();
// The real members.
Environment default_environment();

// Replaces the environment for its lifetime and restores the previous one after.
class ScopedEnvironment : public core::ScopedReplacement<Environment> {
 public:
  explicit ScopedEnvironment(Environment replacement) : ScopedReplacement(environment(), std::move(replacement)) {}
};

}  // namespace orvalo::overlay
