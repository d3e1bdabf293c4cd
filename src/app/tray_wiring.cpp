#include "app/tray_wiring.h"

#include "actions/outputs.h"
#include "actions/paste.h"
#include "cancel/cancel.h"
#include "logging/log.h"
#include "main_window/main_window.h"
#include "managers/history/manager.h"
#include "managers/meeting/manager.h"
#include "managers/meeting/sidebar.h"
#include "managers/transcription/manager.h"
#include "platform/opener.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shortcut/dictation_language.h"
#include "text_output/text_output.h"

namespace orvalo::app {
namespace {

using tray::TrayActions;

constexpr std::string_view kAppTarget = "orvalo_app_lib";

// While a meeting records, the main window is laid out as its sidebar; the remembered layout goes
// back before the application ends, so the window's saved state is the user's own.
void restore_sidebar_before_quit(shell::App& app) { managers::meeting::restore_main_window_from_sidebar(app, false); }

}  // namespace

TrayActions app_tray_actions(shell::App& app) {
  TrayActions a;
  a.show_main_window = [&app] { main_window::show_main_window(app); };
  a.emit_to_main = [&app](std::string_view event) { app.emit_to("main", event, nullptr); };
  a.broadcast = [&app](std::string_view event) { app.emit(event, nullptr); };
  a.set_dictation_language = [&app](const std::string& code) {
    (void)shortcut::set_dictation_language(app, code);  // a failed save is logged there
  };
  a.quit = [&app] {
    // A recording meeting is stopped first, the way closing its window stops it.
    if (auto meetings = app.state().try_get<managers::meeting::MeetingManager>(); meetings && meetings->is_recording()) {
      if (auto error = meetings->stop_meeting_on_close())
        logging::error(kAppTarget, "quit-triggered meeting stop failed: {}", *error);
    }
    restore_sidebar_before_quit(app);
    app.exit(0);
  };
  a.cancel_current_operation = [&app] { cancel::cancel_current_operation(app.state()); };
  a.open_link = [&app](const std::string& url) -> std::expected<void, std::string> {
    if (auto opener = app.state().try_get<platform::Opener>()) return opener->open_address(url);
    static const std::shared_ptr<platform::Opener> system = platform::make_program_opener();
    return system->open_address(url);
  };
  a.model_loaded = [&app] {
    auto tm = app.state().try_get<managers::transcription::TranscriptionManager>();
    return tm && tm->is_model_loaded();
  };
  a.unload_model = [&app] {
    if (auto tm = app.state().try_get<managers::transcription::TranscriptionManager>()) tm->unload_model();
  };
  a.last_dictation = [&app]() -> std::expected<std::optional<TrayActions::Dictation>, std::string> {
    auto history = app.state().try_get<managers::history::HistoryManager>();
    if (!history) return std::optional<TrayActions::Dictation>{};
    auto last = history->recovery_dictation();
    if (!last) return std::unexpected(last.error().message);
    if (!*last) return std::optional<TrayActions::Dictation>{};
    return TrayActions::Dictation{(*last)->text, (*last)->raw_text};
  };
  a.copy_text = [&app](const std::string& text) {
    auto env = text_output::app_environment(app);
    return text_output::copy_text_confirmed(env, text);
  };
  a.show_last_transcript = [&app](const TrayActions::Dictation& d) {
    actions::emit_show_last_transcript(*actions::app_outputs(app), d.text, d.raw_text);
  };
  a.show_last_dictation = [&app] { actions::show_last_dictation(*actions::app_outputs(app)); };
  a.set_tray_next_meeting = [&app](bool enabled) { tray::set_tray_next_meeting(app.state(), &app, enabled); };
  a.skip_next_meeting = [&app] { return tray::skip_next_meeting(app.state()); };
  a.update_checks_enabled = [] { return settings::get_settings().update_checks_enabled; };
  a.tray_next_meeting = [] { return settings::get_settings().tray_next_meeting; };
  return a;
}

void on_tray_menu_event(shell::App& app, const std::string& id) {
  auto actions = app_tray_actions(app);
  tray::on_menu_event(actions, id);
}

}  // namespace orvalo::app
