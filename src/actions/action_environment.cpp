#include "actions/action_environment.h"

#include <thread>

#include "actions/dictation_task.h"
#include "correction_watcher/correction_watcher.h"
#include "frontmost_app/app_icon.h"
#include "local_server/local_server.h"
#include "logging/log.h"
#include "logging/panic.h"
#include "managers/audio/manager.h"
#include "managers/cloud_stt/cloud_stt.h"
#include "managers/coordinator/coordinator.h"
#include "managers/coordinator/processing_guard.h"
#include "managers/transcription/manager.h"
#include "network/reachability.h"
#include "overlay/overlay.h"
#include "read_aloud/triggers.h"
#include "runtime/runtime.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "text_field_context/text_field_context.h"
#include "transforms/runner.h"
#include "tts/playback_state.h"

namespace orvalo::actions {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::actions";

void spawn_on_runtime(shell::App& app, std::function<void()> task) {
  if (auto runtime = app.state().try_get<orvalo::runtime::Runtime>()) runtime->spawn_blocking(std::move(task));
  else std::thread(std::move(task)).detach();
}

// Until the Quick Ask turn is built behind its stop, a stopped Quick Ask recording ends here: the
// recording is taken from the recorder (so the microphone is free again), the feedback is
// restored, the tray and overlay go back to idle, and the guard tells the coordinator.
void finish_recording(shell::App& app, const DictationTaskInput& input, std::string_view what) {
  ProcessingGuard guard(app);
  std::size_t samples = 0;
  if (auto audio = app.state().try_get<managers::audio::AudioRecordingManager>()) {
    if (auto recording = audio->stop_recording(input.binding_id)) samples = recording->samples.size();
    audio->restore_after_recording(input.stop_sound_scheduled);
  }
  logging::info(kTarget, "{} recording ended ({} samples); it is not transcribed on this build", what, samples);
  tray::change_tray_icon(app, tray::TrayState::Idle);
  environment().overlay_hide(app, "finish_recording");
}

}  // namespace

Environment default_environment() {
  static core::RealSleeper real_sleeper;
  Environment env;
  env.settings = [] { return settings::get_settings(); };
  env.set_tray = [](shell::App& app, tray::TrayState state) { tray::change_tray_icon(app, state); };
  env.overlay_show_state = [](shell::App& app, std::string_view state) { overlay::show_state(app, state); };
  env.overlay_show_error = [](shell::App& app, std::string_view key) { overlay::show_error(app, key); };
  env.overlay_hide = [](shell::App& app, std::string_view caller) {
    logging::debug(kTarget, "overlay hide requested by {}", caller);
    overlay::hide_overlay(app);
  };
  env.overlay_set_mode = [](shell::App& app, bool on, std::string_view mode, double height) {
    overlay::set_overlay_mode(app, on, mode, height);
  };
  env.post_overlay_target_app = [](shell::App& app) {
    (void)app.post_to_main([&app] {
      frontmost_app::emit_overlay_target_app(app, app.get_window("recording_overlay").has_value());
    });
  };
  env.post_check_pending_correction = [](shell::App& app) {
    (void)app.post_to_main([&app] { correction_watcher::check_now(app); });
  };
  env.read_text_field_context = [] { return text_field_context::read_text_field_context(); };
  env.detect_frontmost_app = [] { return frontmost_app::detect_frontmost_app(); };
  env.offline = [] { return network::offline_reason().has_value(); };
  env.initiate_model_load = [](shell::App& app) {
    if (auto manager = app.state().try_get<managers::transcription::TranscriptionManager>())
      manager->preload_selected_model();
  };
  env.local_server_warm_up = [](shell::App& app) { local_server::warm_up(app); };
  env.prefetch_session_ticket = [](shell::App& app) {
    spawn_on_runtime(app, [&app] {
      managers::cloud_stt::CloudSttDeps deps;
      deps.emitter = &app;
      managers::cloud_stt::prefetch_session_ticket(deps);
    });
  };
  // The cancel binding's backends live above this module: nothing until start-up wires them.
  env.register_cancel_shortcut = [](shell::App&) {};
  env.unregister_cancel_shortcut = [](shell::App&) {};
  env.start_thread = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
  env.sleeper = &real_sleeper;
  env.spawn_dictation_task = [](shell::App& app, DictationTaskInput input) {
    spawn_on_runtime(app, [&app, input = std::move(input)]() mutable {
      run_dictation_task(*app_dictation_deps(app), std::move(input));
    });
  };
  env.spawn_quick_ask_task = [](shell::App& app, DictationTaskInput input) {
    spawn_on_runtime(app, [&app, input = std::move(input)] { finish_recording(app, input, "Quick Ask"); });
  };
  env.set_dictation_language = [](shell::App&, const std::string& code) {
    logging::warn(kTarget, "dictation language {} asked before start-up wired the language switch", code);
  };
  // Each press runs the read-aloud toggle on a short-lived thread of its own, so the key path never
  // waits for the selection capture or the settings.
  env.read_aloud_start = [](shell::App& app, const std::string&, const std::string&) {
    shell::App* target = &app;
    std::thread([target] {
      logging::guarded("read_aloud shortcut", [target] { read_aloud::handle_read_aloud_shortcut(*target); });
    }).detach();
  };
  env.transform_start = transforms::transform_start;
  // Quick Ask, the recovery recording and the cancel of the current operation live above this
  // module too: until start-up wires them no Quick Ask runs and no recovery file is kept.
  env.close_quick_ask_session = [](shell::App&) {};
  env.quick_ask_running = [] { return false; };
  env.run_quick_ask = [](shell::App&, ProcessingGuard, std::string, std::string binding_id, std::string) {
    logging::warn(kTarget, "Quick Ask for {} asked before start-up wired it", binding_id);
  };
  env.save_recovery = [](std::span<const float>) -> std::expected<std::size_t, std::string> {
    return std::unexpected(std::string("the recovery recording is not wired"));
  };
  env.clear_recovery = [] {};
  env.cancel_current_operation = [](shell::App&) {
    logging::warn(kTarget, "cancel asked before start-up wired the cancel of the current operation");
  };
  env.stop_speaking = [](shell::App& app) {
    if (auto stop = app.state().try_get<tts::StopSpeaking>()) stop->value.store(true);
  };
  return env;
}

Environment& environment() {
  static Environment env = default_environment();
  return env;
}

}  // namespace orvalo::actions
