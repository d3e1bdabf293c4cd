// The ways a reading starts and the checks before it may: the read-aloud shortcut (also reached by
// a second launch with --read-aloud), which toggles (a press stops speech that plays, else it
// captures the selection and reads it), and begin_read_aloud, the common entry for a given text
// (the service entry, the history's "read again", the replay of the last reading). Each path ends
// by spawning one task that runs start_read_aloud (start.h).
//
//   read_aloud::handle_read_aloud_shortcut(app);               // on the press's own thread
//   read_aloud::begin_read_aloud(app, text, "history");        // returns at once
//
// Usage records "read-aloud-track" go to "main": {"event": "read_aloud_used" | "read_aloud_no_selection",
// "source", "capture" (shortcut readings only), "words" (when a reading starts)}.
//
// Threading: the shortcut handler blocks (the selection capture may wait up to about 3 s): run it
// on a thread of its own. begin_read_aloud only reads the settings and files before it spawns. The
// flags read here are the overlay's atomics; no lock is taken.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "settings/app_settings.h"
#include "transforms/selection_capture.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::read_aloud {

inline constexpr std::uint64_t kSignInHideMs = 8000;
inline constexpr std::uint64_t kLocalVoiceHideMs = 2600;
inline constexpr std::uint64_t kNoSelectionHideMs = 1800;
inline constexpr std::chrono::milliseconds kBeginDelay{120};

// The on-device voice as the triggers need it, put in the application's state at start-up (the
// voice's module builds on the speech modules, so this one cannot ask it directly). Without it
// the voice counts as not installed.
struct OnDeviceVoice {
  std::function<bool()> installed;
  std::function<void()> preload;  // loads it when installed
};

// Everything the triggers do outside themselves; trigger_deps_for gives the application's.
struct TriggerDeps {
  std::function<settings::AppSettings()> settings;
  std::function<void()> stop_speaking;                     // StopSpeaking := true, when registered
  std::function<bool()> needs_sign_in;                     // tts::cloud_voice_needs_sign_in
  std::function<bool()> voice_installed;                   // OnDeviceVoice::installed
  std::function<void()> preload_voice;                     // OnDeviceVoice::preload
  std::function<std::optional<std::string>()> selected_text_via_ax;
  std::function<std::optional<transforms::CapturedSelection>()> capture_selection;
  std::function<void(std::string_view state)> show_state;
  // Shows an overlay message without arguments and hides the overlay `delay_ms` later.
  std::function<void(std::string_view key, std::uint64_t delay_ms)> report_error;
  std::function<void(const nlohmann::json& payload)> track;  // "read-aloud-track" to "main"
  // Runs `job` as a task of its own (a detached thread or the runtime's blocking pool).
  std::function<void(std::function<void()> job)> spawn;
  std::function<void(const std::string& text)> start;      // start_read_aloud, inside the task
  core::Sleeper* sleeper = nullptr;                        // the wait before a given text starts
};

// Number of maximal runs of characters that are not Unicode white space.
std::uint32_t count_words(std::string_view text);

// The shortcut's toggle and start (see the header comment).
void handle_read_aloud_shortcut(const TriggerDeps& deps);
void handle_read_aloud_shortcut(shell::App& app);

// A reading of `text` for `source` ("service", "history", "replay"): any speech is stopped, the
// checks run, the trimmed text is recorded and read 120 ms later; blank text does nothing.
void begin_read_aloud(const TriggerDeps& deps, std::string text, std::string_view source);
void begin_read_aloud(shell::App& app, std::string text, std::string_view source);

TriggerDeps trigger_deps_for(shell::App& app);

}  // namespace orvalo::read_aloud
