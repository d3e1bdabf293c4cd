// What the dictation helpers (paste, failure reports, transcript display) need of the rest of
// the application, as one record of seams: the frontmost application, text output, overlay,
// tray, windows, settings, history and the correction tracker's slot. `app_outputs` wires the
// real application; tests fill the record with fakes.
//
//   auto outputs = actions::app_outputs(app);            // once; shared by every queued job
//   actions::paste_transcription({outputs, text, start_app, std::chrono::steady_clock::now()});
//
// The record is immutable once built and shared by pointer between threads; each seam must be
// safe from the thread its caller documents (paste: the main thread; timers: their own thread).
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "correction_tracker/types.h"
#include "frontmost_app/frontmost_app.h"
#include "live_agent/offer.h"
#include "live_agent/types.h"
#include "settings/app_settings.h"

namespace orvalo::shell {
class App;
}
namespace orvalo::managers::history {
class HistoryManager;
}

namespace orvalo::actions {

inline constexpr std::string_view kLogTarget = "orvalo_app_lib::actions";
inline constexpr std::string_view kMainWindow = "main";

struct Outputs {
  // The frontmost application now, or none when it cannot be read.
  std::function<std::optional<frontmost_app::FrontmostApp>()> frontmost;
  // Puts text into the frontmost application by the configured method (dictation options on
  // when the flag is set).
  std::function<std::expected<void, std::string>(const std::string& text, bool dictation)> paste_text;
  // Writes text to the clipboard and waits until it reads back.
  std::function<std::expected<void, std::string>(const std::string& text)> copy_text_confirmed;
  // The recording overlay: an error message {key, args}, and hiding it.
  std::function<void(std::string_view key, const nlohmann::json& args)> show_overlay_error;
  std::function<void()> hide_overlay;
  // The tray icon back to idle.
  std::function<void()> set_tray_idle;
  // Whether a dictation recording runs; none when no recording manager is registered.
  std::function<std::optional<bool>()> is_recording;
  // Events to every window, and to the window "main" only.
  std::function<void(std::string_view event, const nlohmann::json& payload)> emit_all;
  std::function<void(std::string_view event, const nlohmann::json& payload)> emit_to_main;
  // Every window, the payload's members in their insertion order.
  std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> emit_all_ordered;
  // Brings the main window up (posted to the main thread; returns at once).
  std::function<void()> show_main_window;
  std::function<settings::AppSettings()> settings;
  // The registered history manager, or null.
  std::function<std::shared_ptr<managers::history::HistoryManager>()> history;
  // The correction tracker's last-paste slot, or null when it is not registered.
  std::function<std::shared_ptr<correction_tracker::LastPasteRecord>()> last_paste;
  // Queues a job for the main thread; the error when the loop has ended.
  std::function<std::expected<void, std::string>(std::function<void()>)> post_to_main;
  // The correction watcher's main-thread job: attach to the focused field; unset while no
  // watcher exists.
  std::function<void()> observe_focused_field;
  // Starts a timer body on a thread of its own; the body sleeps through `sleeper`.
  std::function<void(std::function<void()>)> spawn;
  std::shared_ptr<core::Sleeper> sleeper;
  // The coding-agent session running under the application with this pid, or none; unset: a
  // dictation is never offered to a session.
  std::function<std::optional<live_agent::LiveAgentInfo>(std::int32_t pid)> live_agent_in_front;
  // The open offers of dictations to a live session, or null when none can be made.
  std::function<std::shared_ptr<live_agent::LiveAgentOffers>()> live_agent_offers;
  // Sizes and keeps the overlay up for the offer's card (true), and gives it back (false).
  std::function<void(bool showing)> hold_overlay_for_offer;
};

// The application's outputs: its desktop, text output, overlay panel, tray, windows, settings
// store and shared state.
std::shared_ptr<const Outputs> app_outputs(shell::App& app);

}  // namespace orvalo::actions
