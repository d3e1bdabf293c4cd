// The start of a reading: what every read-aloud trigger runs (as a task) with the text to read. It
// makes room (a running Quick Ask is closed, its recording and transcription cancelled), shows the
// overlay speaking and, when the user reads along, the reading panel; holds the cancel binding for
// the reading; runs the session; then leaves the panel open (the reading ended by itself with the
// text shown), hides the overlay, or shows the message that explains a failure for 4 s.
//
//   read_aloud::start_read_aloud(app, text);        // blocks until the session has ended
//
// overlay::READ_ALOUD_ACTIVE is set from the start to the end, or, when the panel stays open, until
// the panel is closed elsewhere. Quick Ask and the cancel binding live above this module: they are
// reached through start_neighbours(), which the application's start-up fills in (until then they
// do nothing). Threading: start_read_aloud blocks its caller; the delayed hide runs on the overlay's
// own timer thread. The neighbours are replaced only at start-up or in a test.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvalo::shell {
class App;
}

namespace orvalo::read_aloud {

// The neighbours above this module that a start calls.
struct StartNeighbours {
  std::function<bool()> quick_ask_running;                       // a Quick Ask answer runs
  std::function<void(shell::App&)> close_quick_ask_session;
  std::function<void(shell::App&)> register_cancel_shortcut;
  std::function<void(shell::App&)> unregister_cancel_shortcut;
};
// The process-wide neighbours (stand-ins that do nothing until start-up wires them).
StartNeighbours& start_neighbours();

// The overlay message that explains a session's error text: "audio-stalled:" followed by the
// device label gives "overlay.readAloudNoAudio" {"device": label}; a text holding "401
// Unauthorized" or the expired-sign-in text gives "overlay.readAloudSignInForCloud"; the
// transport's text for a host that could not be resolved or connected to gives
// "overlay.readAloudUnreachable"; anything else "overlay.errorGeneric". `args` is null when the key takes none.
struct OverlayMessage {
  std::string key;
  nlohmann::json args;
};
OverlayMessage overlay_message_for(std::string_view error);

// Everything a start does outside itself; start_deps_for gives the application's.
struct StartDeps {
  std::function<bool()> quick_ask_open;          // QUICK_ASK_RUNNING or the agent panel shown
  std::function<void()> close_quick_ask;         // close_quick_ask_session
  std::function<void()> cancel_recording;        // the audio manager's, when registered
  std::function<void()> cancel_transcription;    // the transcription manager's request_cancel
  std::function<void()> cancel_coordinator;      // notify_cancel; nothing without a coordinator
  std::function<bool()> show_text;               // the `read_aloud_show_text` setting
  std::function<void()> show_speaking;           // overlay state "speaking"
  std::function<void(bool on)> set_reading_mode; // the overlay's "reading" mode, height 430
  std::function<void()> register_cancel_shortcut;
  std::function<void()> unregister_cancel_shortcut;
  std::function<std::expected<void, std::string>(const std::string& text)> run_session;
  std::function<bool()> stopped;                 // StopSpeaking registered and set
  std::function<bool()> is_recording;            // a dictation records
  std::function<void()> hide_overlay;
  // Shows the message and hides the overlay `delay_ms` later.
  std::function<void(const OverlayMessage&, std::uint64_t delay_ms)> report_error;
  std::function<void()> emit_finished;           // "read-aloud-finished" (null) to every window
};

inline constexpr std::uint64_t kErrorHideMs = 4000;
inline constexpr double kReadingPanelHeight = 430;

// Runs one reading from start to end (see the header comment). Cannot fail: a session error is
// logged "read_aloud: playback failed: {}" and shown only as its overlay message.
void start_read_aloud(const StartDeps& deps, const std::string& text);
void start_read_aloud(shell::App& app, const std::string& text);

StartDeps start_deps_for(shell::App& app);

}  // namespace orvalo::read_aloud
