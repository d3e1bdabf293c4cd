// What the shortcut actions, the shortcut dispatcher and the cancel of the current operation
// reach outside their own module, as replaceable functions: the settings, the tray and overlay,
// the focused field and frontmost application, the network state, the model preload, the
// session ticket, timer threads and the dictation task, and the neighbours above the dictation
// road (the cancel binding's backends and the dictation language, Quick Ask, the recovery
// recording, the cancel of the current operation). The process-wide environment() starts with the
// real members of the modules below this one; the neighbours above start as stand-ins that do
// nothing (a recovery save fails, no Quick Ask runs) until the application's start-up puts the
// real ones in (app::wire_action_environment). Tests swap single members through
// ScopedEnvironment. The managers themselves (audio, transcription, history) are looked up in the
// shell's shared state, where tests register real ones on fake devices.
//
// Threading: the members are called from any thread; replace them only while no action runs.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/scoped_replacement.h"
#include "frontmost_app/frontmost_app.h"
#include "managers/coordinator/processing_guard.h"
#include "settings/app_settings.h"
#include "text_field_context/text_field_context.h"
#include "tray/tray.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::actions {

// What a dictation stop hands to the dictation task.
struct DictationTaskInput {
  std::string binding_id;
  std::string shortcut;  // the binding's key combination
  std::optional<frontmost_app::FrontmostApp> frontmost;
  std::optional<text_field_context::TextFieldContext> text_field;
  bool stop_sound_scheduled = false;
};

struct Environment {
  std::function<settings::AppSettings()> settings;
  std::function<void(shell::App&, tray::TrayState)> set_tray;
  std::function<void(shell::App&, std::string_view state)> overlay_show_state;
  std::function<void(shell::App&, std::string_view key)> overlay_show_error;
  std::function<void(shell::App&, std::string_view caller)> overlay_hide;
  std::function<void(shell::App&, bool on, std::string_view mode, double height)> overlay_set_mode;
  // Posts the overlay's target-application step to the main thread (failures dropped).
  std::function<void(shell::App&)> post_overlay_target_app;
  // Posts the pending correction check to the main thread (failures dropped).
  std::function<void(shell::App&)> post_check_pending_correction;
  std::function<std::optional<text_field_context::TextFieldContext>()> read_text_field_context;
  std::function<std::optional<frontmost_app::FrontmostApp>()> detect_frontmost_app;
  // True when the cloud is not to be tried now (a network::offline_reason is given).
  std::function<bool()> offline;
  // Starts loading the selected speech model in the background when none is loaded.
  std::function<void(shell::App&)> initiate_model_load;
  std::function<void(shell::App&)> local_server_warm_up;
  // Spawns the task that fetches the cloud session ticket.
  std::function<void(shell::App&)> prefetch_session_ticket;
  // The cancel binding with the keyboard backend the settings choose (each spawns its task).
  std::function<void(shell::App&)> register_cancel_shortcut;
  std::function<void(shell::App&)> unregister_cancel_shortcut;
  // Starts `job` on a short-lived detached thread; its waits use `sleeper`.
  std::function<void(std::function<void()>)> start_thread;
  core::Sleeper* sleeper = nullptr;
  // Spawns the dictation task for a stopped recording on the asynchronous runtime.
  std::function<void(shell::App&, DictationTaskInput)> spawn_dictation_task;
  // Spawns the Quick Ask task for a stopped Quick Ask recording.
  std::function<void(shell::App&, DictationTaskInput)> spawn_quick_ask_task;
  std::function<void(shell::App&, const std::string& code)> set_dictation_language;
  std::function<void(shell::App&, const std::string& binding_id, const std::string& shortcut)> read_aloud_start;
  std::function<void(shell::App&, int slot)> transform_start;
  std::function<void(shell::App&)> close_quick_ask_session;
  // True while a Quick Ask turn's main task runs.
  std::function<bool()> quick_ask_running;
  // Runs the Quick Ask turn of a dictation that began with the wake phrase; the turn owns `guard`.
  std::function<void(shell::App&, managers::coordinator::ProcessingGuard guard, std::string question,
                     std::string binding_id, std::string hotkey)>
      run_quick_ask;
  // The recovery recording: save (the byte count or the reason) and delete.
  std::function<std::expected<std::size_t, std::string>(std::span<const float>)> save_recovery;
  std::function<void()> clear_recovery;
  // Cancels whatever the user started by voice (the `cancel` binding's action).
  std::function<void(shell::App&)> cancel_current_operation;
  // Sets the managed StopSpeaking flag (speech playback stops).
  std::function<void(shell::App&)> stop_speaking;
};

// The process-wide environment.
Environment& environment();
// The real members of the modules below, and the stand-ins of those above.
Environment default_environment();

// Replaces the environment for its lifetime and restores the previous one after.
class ScopedEnvironment : public core::ScopedReplacement<Environment> {
 public:
  explicit ScopedEnvironment(Environment replacement) : ScopedReplacement(environment(), std::move(replacement)) {}
};

}  // namespace orvalo::actions
