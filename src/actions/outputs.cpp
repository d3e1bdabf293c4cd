/*
 * Fills an Outputs record with lambdas that forward to the desktop, overlay, tray, windows and
 * shared state. Many of them capture the App by reference, so it must outlive the record and every
 * job or timer still using it. Managers and slots are looked up in the state at each call rather
 * than stored, so one registered after the record was built is still found.
 */
#include "actions/outputs.h"

#include "actions/live_agent_offer.h"

#include <thread>

#include "correction_tracker/types.h"
#include "correction_watcher/correction_watcher.h"
#include "live_agent/live_agent.h"
#include "logging/log.h"
#include "main_window/main_window.h"
#include "managers/audio/manager.h"
#include "managers/history/manager.h"
#include "overlay/overlay.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "text_output/text_output.h"
#include "tray/tray.h"

namespace orvalo::actions {

std::shared_ptr<const Outputs> app_outputs(shell::App& app) {
  // One environment serves both text seams; the shared_ptr keeps it alive as long as either lambda
  // exists.
  auto text = std::make_shared<text_output::Environment>(text_output::app_environment(app));
  auto out = std::make_shared<Outputs>();
  out->frontmost = [] { return frontmost_app::detect_frontmost_app(); };
  out->paste_text = [text](const std::string& t, bool dictation) { return text_output::paste_text(*text, t, dictation); };
  out->copy_text_confirmed = [text](const std::string& t) { return text_output::copy_text_confirmed(*text, t); };
  out->show_overlay_error = [&app](std::string_view key, const nlohmann::json& args) { overlay::show_error(app, key, args); };
  out->hide_overlay = [&app] { overlay::hide_overlay(app); };
  out->set_tray_idle = [&app] { tray::change_tray_icon(app, tray::TrayState::Idle); };
  out->is_recording = [&app]() -> std::optional<bool> {
    auto recorder = app.state().try_get<managers::audio::AudioRecordingManager>();
    // A missing manager gives none, which callers can tell apart from false, a manager that is not
    // recording.
    if (!recorder) return std::nullopt;
    return recorder->is_recording();
  };
  out->emit_all = [&app](std::string_view event, const nlohmann::json& payload) { app.emit(event, payload); };
  // Sent as text, so that the members keep their order (App::emit takes a name-sorted value);
  // posted like App::emit's deliveries, so events still reach the pages in the order sent.
  out->emit_all_ordered = [&app](std::string_view event, const nlohmann::ordered_json& payload) {
    // Serialised before posting, because the payload reference may be dead when the job runs; the
    // event name is copied for the same reason. The replace handler substitutes invalid UTF-8,
    // where the default one would throw.
    auto text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    (void)app.post_to_main([&app, event = std::string(event), text = std::move(text)] {
      // The windows are listed when the job runs, not when the event is sent; a label whose window
      // cannot be found is skipped.
      for (const auto& label : app.window_labels())
        if (auto window = app.get_window(label)) (void)window->emit(event, text);
    });
  };
  out->emit_to_main = [&app](std::string_view event, const nlohmann::json& payload) {
    app.emit_to(kMainWindow, event, payload);
  };
  out->show_main_window = [&app] { main_window::show_main_window(app); };
  out->settings = [] { return settings::get_settings(); };
  out->history = [&app] { return app.state().try_get<managers::history::HistoryManager>(); };
  out->last_paste = [&app] { return app.state().try_get<correction_tracker::LastPasteRecord>(); };
  out->post_to_main = [&app](std::function<void()> job) { return app.post_to_main(std::move(job)); };
  out->observe_focused_field = [&app] { correction_watcher::watch_focused_field(app); };
  out->spawn = [](std::function<void()> body) {
    // The thread is detached, so nobody joins it and the body must own what it uses. An exception
    // leaving a thread's function would end the process, so a std::exception is caught and logged.
    std::thread([body = std::move(body)] {
      try {
        body();
      } catch (const std::exception& e) {
        logging::error(kLogTarget, "PANIC at overlay timer: {}", e.what());
      }
    }).detach();
  };
  // Nobody interrupts this sleeper: a timer always runs its full time.
  out->sleeper = std::make_shared<core::RealSleeper>();
  // The process list is read afresh on each call, so the answer reflects the sessions running at
  // that moment.
  out->live_agent_in_front = [](std::int32_t pid) { return live_agent::detect_live_agent(pid, live_agent::list_processes()); };
  out->live_agent_offers = [&app] { return app.state().try_get<live_agent::LiveAgentOffers>(); };
  out->hold_overlay_for_offer = [&app](bool showing) {
    if (showing) overlay::hold_for_prompt(app, overlay::Size{kLiveAgentOfferWidth, kLiveAgentOfferHeight});
    else overlay::release_prompt_hold(app);
  };
  return out;
}

}  // namespace orvalo::actions
