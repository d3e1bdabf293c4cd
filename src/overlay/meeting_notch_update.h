// The meeting notch's update step: what the meeting recorder posts to the main thread each time
// it publishes its recording state. The notch panel installs the step once at start-up; tests
// install a recording one. Without an installed step an update does nothing.
//
//   overlay::set_meeting_notch_update([](shell::App& app, const nlohmann::json& state, bool active) { ... });
//   overlay::post_meeting_notch_update(app, state, active);   // any thread
//
// `state` is the {active, paused, recorded_ms} object the recorder has just sent as
// "meeting-overlay". Installing is safe from any thread; the step itself runs on the main thread.
#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "shell/app.h"

namespace orvalo::overlay {

using MeetingNotchUpdate = std::function<void(shell::App& app, const nlohmann::json& state, bool active)>;

// Replaces the installed step (an empty function removes it).
void set_meeting_notch_update(MeetingNotchUpdate update);

// Posts the installed step to the main thread with a copy of `state`; the posting's error, if
// any (the main loop has ended).
std::expected<void, std::string> post_meeting_notch_update(shell::App& app, const nlohmann::json& state, bool active);

}  // namespace orvalo::overlay
