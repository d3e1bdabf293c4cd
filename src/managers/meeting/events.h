// How a meeting's changes reach the rest of the application: the windows (events), the tray menu,
// the runtime-state file status bars read, and the meeting notch.
//
//   publish_meeting_state(app, id, "processing");          // a meeting's status changed
//   publish_meeting_overlay_state(app, true, false, 0);    // recording started / paused / ended
//   emit_meetings_updated(&app);                           // the meeting list changed (meetings_updated.h)
//
// Events: "meeting-state" {id, status} and "meeting-overlay" {active, paused, recorded_ms} to
// every window; "meetings-updated" (null) to the main window only. Send errors are dropped.
// Safe from any thread: the runtime-state file is written under its own lock, so concurrent
// publishers never mix two updates; the notch update is posted to the main thread.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "managers/meeting/meetings_updated.h"
#include "shell/app.h"

namespace orvalo::managers::meeting {

// Sends "meeting-state" {id, status} to every window.
void emit_meeting_state(shell::App& app, std::string_view id, std::string_view status);

// "meeting-state" to every window, then the tray menu rebuilt for the tray's current state.
// Any status text is sent as given ("cancelled" included).
void publish_meeting_state(shell::App& app, std::string_view id, std::string_view status);

// 1. "meeting-overlay" to every window. 2. The runtime state's meeting_active, meeting_paused,
// meeting_recorded_ms (with pid and updated_at) written to runtime-state.json. 3. Unless the
// recording is active and `overlay_position` is "none", the notch update is posted to the main
// thread with `active` and the same object.
void publish_meeting_overlay_state(shell::App& app, bool active, bool paused, std::uint64_t recorded_ms);

}  // namespace orvalo::managers::meeting
