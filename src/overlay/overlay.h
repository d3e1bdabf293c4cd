// The recording overlay: the small floating panel (window `recording_overlay`) that tells the
// user what the application is doing. Its page draws everything from the events sent here:
// "show-overlay" (the state text), "hide-overlay", "overlay-error-message" {key, args},
// "overlay-reading-mode" (bool), "agent-panel" {"type": "close"} and, when a hide completes,
// "overlay-app-context" with three nulls.
//
//   overlay::show_state(app, "recording");                // any thread
//   overlay::show_error(app, "errors.pasteFailed");       // state "error", 560 x 136
//   overlay::report_overlay_error(app, "overlay.noSpeechHeard", nullptr, 2500);   // error, hidden 2.5 s later
//   overlay::hide_overlay(app);                           // page told at once, window hidden 560 ms later
//   overlay::set_overlay_mode(app, true, "reading", 430); // 480 x 450 reading panel
//
// Tickets: every show, hide and mode-on takes a ticket from OVERLAY_GENERATION; the window work
// they queue for the main thread runs only if no newer ticket was taken meanwhile, so a late
// fade-out never hides a newer show. With `overlay_position` "none" the events are sent but the
// window is never shown.
//
// Threading: every function is safe from any thread; window work runs on the main thread (a
// caller elsewhere queues it and returns). The flags are atomics; the size override has its own
// mutex, held only for a copy. Without the overlay window the events through the application
// are still sent and the window steps are skipped; window failures are logged, never returned.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "overlay/geometry.h"
#include "shell/window.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::overlay {

// Source of the show and hide tickets.
inline std::atomic<std::uint64_t> OVERLAY_GENERATION{0};
// The override was set by the error state.
inline std::atomic<bool> ERROR_SIZE_ACTIVE{false};
// A transform result view is on screen.
inline std::atomic<bool> TRANSFORM_VIEW_ACTIVE{false};
// The overlay serves as a reading panel (Read Aloud's, or Quick Ask's agent panel).
inline std::atomic<bool> READ_ALOUD_ACTIVE{false};
// The overlay shows the Quick Ask agent panel.
inline std::atomic<bool> AGENT_PANEL_ACTIVE{false};
// Synthesised speech is playing.
inline std::atomic<bool> TTS_PLAYING{false};
// A read-aloud session waits for a chunk's audio.
inline std::atomic<bool> READ_ALOUD_BUFFERING{false};
// Narration speaking is speaking.
inline std::atomic<bool> NARRATION_SPEAKING{false};
// The onboarding flow is on screen (written only by set_onboarding_active).
inline std::atomic<bool> ONBOARDING_ACTIVE{false};

// OVERLAY_SIZE_OVERRIDE: when set, overlay_size answers it instead of the style size.
std::optional<Size> size_override();
void set_size_override(std::optional<Size> size);

// Shows the overlay in `state` ("recording", "analyzing", "transcribing", "polishing",
// "speaking", "thinking", "transformed", "error").
void show_state(shell::App& app, std::string_view state);
// Sends "overlay-error-message" {key, args} ("args" left out when null), then state "error".
void show_error(shell::App& app, std::string_view key, const nlohmann::json& args);
void show_error(shell::App& app, std::string_view key);
// show_error, then hide_overlay `delay_ms` later on a background thread.
void report_overlay_error(shell::App& app, std::string_view key, const nlohmann::json& args, std::uint64_t delay_ms);
// Hides the overlay (not while Read Aloud speaks); the caller's place goes into the log line.
void hide_overlay(shell::App& app, std::source_location caller = std::source_location::current());
// Turns the "reading" or "agent" mode on (480 x height + 20) or off (344 x 56).
void set_overlay_mode(shell::App& app, bool on, std::string_view mode, double height);
// Sizes the window for a transform result view: "panel" 480 x 460, "button" 344 x 104, else 344 x 56.
void show_transform_view(shell::App& app, std::string_view view);
// Resizes the window to overlay_size and moves it to overlay_window_origin (a pinned reading
// panel keeps its saved layout).
void position_overlay(shell::App& app);
// The size the overlay is given now: a permission card's while one is open (prompt_size), else
// the override when set, else the style size of the settings.
Size overlay_size(shell::App& app);

// While a permission card is open the overlay is the card's: hold_for_prompt sizes, places and
// shows the window for it (again for each change of the size the open cards need), and until
// release_prompt_hold every other resize (a state shown, a mode, a transform view) gives the
// window the card's size and a hide leaves the window shown. The release gives the overlay its
// regular size back and hides it when it was hidden before the card, or a hide was asked for
// meanwhile, and nothing has shown it since.
void hold_for_prompt(shell::App& app, Size size);
void release_prompt_hold(shell::App& app);
// The card's size while one is open.
std::optional<Size> prompt_size();
// The top-left corner for a w x h overlay on the monitor under the pointer; nullopt without one.
std::optional<Point> overlay_window_origin(shell::App& app, double width, double height);
// Sets the logical size; logs "overlay: resize failed requested={}x{} error={}" and returns the error.
shell::WindowResult<void> resize_overlay(const shell::Window& window, double width, double height);
// Brings the overlay forward without focusing it, if `ticket` is still current (checked again on
// the main thread).
void show_overlay_window(shell::App& app, std::uint64_t ticket);
// Places and sizes the window from a pinned, saved reading layout fitted to its monitor; false
// when there is none to use.
bool apply_saved_reading_layout(shell::App& app, const shell::Window& window);
// The panel diagnostics line, for `reason` ("show", "settled", "hide-requested-main").
void log_panel_state(shell::App& app, std::string_view reason);

// Puts every flag, the counter and the override back to their start values (tests).
void reset_overlay_state();

}  // namespace orvalo::overlay
