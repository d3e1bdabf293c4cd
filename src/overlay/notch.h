// The meeting notch: while a meeting records, the panel `meeting_notch` hugs the top edge of the
// screen under the pointer, around a camera housing where the screen provider reports one and
// otherwise around a virtual 6-point gap at the top centre, with a left wing (92 points, 108
// with the long timer) and a right wing (38). Its page learns the frame from
// "meeting-notch-frame" and the recording state from "meeting-overlay".
//
//   overlay::update_meeting_notch(app, state_json, true);    // shown, placed, frame published
//   overlay::update_meeting_notch(app, state_json, false);   // hidden 400 ms later
//   overlay::set_notch_long_timer(app, true);                 // re-laid out when visible
//
// Threading: update_meeting_notch and relayout_meeting_notch run on the main thread (the meeting
// recorder posts them there); the rest is safe from any thread. The frame slot has its own mutex,
// held only for a copy; the long-timer flag is an atomic swap.
#pragma once

#include <atomic>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "overlay/geometry.h"
#include "overlay/types.h"

namespace orvalo::shell {
class App;
class Window;
}

namespace orvalo::overlay {

// True while the page shows a long timer.
inline std::atomic<bool> NOTCH_LONG_TIMER{false};

// CURRENT_NOTCH_FRAME: the last frame published; nullopt before the first.
std::optional<MeetingNotchFrame> current_notch_frame();

// Shows and places the notch for an active meeting state, sends "meeting-overlay" with `state`
// through the notch window, and hides it 400 ms after an inactive one. Main thread.
void update_meeting_notch(shell::App& app, const nlohmann::json& state, bool active);
// The notch's frame on the monitor under the pointer; nullopt without a monitor.
std::optional<NotchGeometry> screen_notch_geometry(shell::App& app);
// Stores the frame and sends "meeting-notch-frame" with it to every window.
void publish_notch_frame(shell::App& app, const MeetingNotchFrame& frame);
// When the notch is visible: computes the frame again, applies and publishes it. Main thread.
void relayout_meeting_notch(shell::App& app);
// Stores `long_timer`; only when it changed, queues relayout_meeting_notch for the main thread.
void set_notch_long_timer(shell::App& app, bool long_timer);

// Empties the frame slot and clears the long timer (tests).
void reset_notch_state();

}  // namespace orvalo::overlay
