// The tray menu's actions, the skipped-meetings store and the next-meeting switch.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "actions/outputs.h"
#include "actions/paste.h"
#include "app/cancel.h"
#include "app/main_window.h"
#include "app/shared_states.h"
#include "logging/log.h"
#include "managers/history/manager.h"
#include "managers/meeting/sidebar.h"
#include "managers/transcription/manager.h"
#include "platform/opener.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "shell/app.h"
#include "shell/state.h"
#include "shortcut/dictation_language.h"
#include "text_output/text_output.h"
#include "tray/tray.h"

namespace orvalo::tray {
namespace {

constexpr std::string_view kAppTarget = "orvalo_app_lib";
constexpr std::string_view kLanguagePrefix = "dictation_language_";

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// While a meeting records, the main window is laid out as its sidebar; the remembered layout goes
// back before the application ends, so the window's saved state is the user's own.
void restore_sidebar_before_quit(shell::App& app) { managers::meeting::restore_main_window_from_sidebar(app, false); }

}  // namespace

bool is_openable_call_link(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = lower_ascii(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return false;
  // "https://" and a host at least.
  return url.size() > colon + 3 && url.substr(colon, 3) == "://";
}

void copy_last_transcript(TrayActions& actions) {
  auto last = actions.last_dictation();
  if (!last) {
    logging::error(kTrayTarget, "Failed to fetch last transcription entry: {}", last.error());
    return;
  }
  if (!*last) {
    logging::warn(kTrayTarget, "No transcription history entries available for tray copy.");
    return;
  }
  if (auto copied = actions.copy_text((*last)->text); copied) {
    logging::info(kTrayTarget, "Copied last transcript to clipboard via tray.");
  } else {
    logging::error(kTrayTarget, "Failed to copy last transcript to clipboard: {}", copied.error());
    actions.show_last_transcript(**last);
  }
}

void on_menu_event(TrayActions& a, const std::string& id) {
  if (id == "settings") {
    a.show_main_window();
  } else if (id == "dictation_language_more") {
    a.show_main_window();
    a.emit_to_main("open-dictation-language-settings");
  } else if (id.starts_with(kLanguagePrefix)) {
    const std::string code = id.substr(kLanguagePrefix.size());
    if (is_tray_dictation_language(code)) a.set_dictation_language(code);
    else logging::warn(kTrayTarget, "Ignored unknown tray dictation language: {}", code);
  } else if (id == "quit") {
    a.quit();
  } else if (id == "cancel") {
    a.cancel_current_operation();
  } else if (id == "meeting_skip") {
    if (auto skipped = a.skip_next_meeting(); !skipped)
      logging::error(kAppTarget, "Could not skip tray meeting: {}", skipped.error());
  } else if (id == "meeting_join") {
    auto next = next_meeting::current_next_meeting();
    if (!next || !next->meet_link) {
      logging::warn(kAppTarget, "Tray join: no call link for the next meeting.");
      return;
    }
    // Calendar links are written by whoever sent the invitation: only web links are opened.
    if (!is_openable_call_link(*next->meet_link)) {
      logging::error(kAppTarget, "Tray join: failed to open call link: {}", "only http and https links are opened");
      return;
    }
    if (auto opened = a.open_link(*next->meet_link); !opened)
      logging::error(kAppTarget, "Tray join: failed to open call link: {}", opened.error());
  } else if (id == "unload_model") {
    if (a.model_loaded()) {
      a.unload_model();
      logging::info(kAppTarget, "Model unloaded via tray.");
    } else {
      logging::warn(kAppTarget, "No model is currently loaded.");
    }
  } else if (id == "check_updates") {
    if (a.update_checks_enabled()) {
      a.show_main_window();
      a.broadcast("check-for-updates");
    }
  } else if (id == "record_meeting") {
    a.emit_to_main("tray-record-meeting");
  } else if (id == "meeting_display") {
    a.set_tray_next_meeting(!a.tray_next_meeting());
  } else if (id == "copy_last_transcript") {
    copy_last_transcript(a);
  } else if (id == "show_last_transcript") {
    a.show_last_dictation();
  }
}

std::expected<void, std::string> skip_next_meeting(shell::StateMap& state) {
  std::expected<void, std::string> result;
  bool changed = false;
  next_meeting::with_cache([&](std::vector<next_meeting::UpcomingMeeting>& cache) {
    const std::int64_t now = next_meeting::now_ms();
    auto next = next_meeting::select_next_meeting(cache, now);
    if (!next) return;
    auto store = next_meeting::skipped_meetings_store();
    if (!store) {
      result = std::unexpected(store.error());
      return;
    }
    auto skipped = next_meeting::read_skipped_meetings(**store);
    std::erase_if(skipped, [now](const next_meeting::SkippedEvent& e) { return e.end_ms <= now; });
    skipped.push_back({next->id, next->start_ms, next->end_ms});
    if (skipped.size() > next_meeting::kMaxSkipped)
      skipped.erase(skipped.begin(), skipped.end() - static_cast<std::ptrdiff_t>(next_meeting::kMaxSkipped));
    nlohmann::json array = nlohmann::json::array();
    for (const auto& e : skipped) array.push_back({{"id", e.id}, {"start_ms", e.start_ms}, {"end_ms", e.end_ms}});
    const auto previous = (*store)->get("skipped");
    (*store)->set("skipped", array);
    if (auto written = settings::write_store_file(**store, (*store)->path()); !written) {
      // The store in memory goes back to what the file holds.
      if (previous) (*store)->set("skipped", *previous);
      else (*store)->erase("skipped");
      result = std::unexpected(written.error());
      return;
    }
    std::erase_if(cache, [&](const next_meeting::UpcomingMeeting& m) {
      return std::any_of(skipped.begin(), skipped.end(),
                         [&](const auto& e) { return e.id == m.id && e.start_ms == m.start_ms; });
    });
    changed = true;
  });
  if (!result || !changed) return result;
  refresh_tray_title(state);
  update_tray_menu(state, current_tray_state(), std::nullopt);
  return {};
}

void set_tray_next_meeting(shell::StateMap& state, shell::Emitter* emitter, bool enabled) {
  if (auto saved = settings::update_settings([enabled](settings::AppSettings& s) { s.tray_next_meeting = enabled; });
      !saved)
    logging::error(kTrayTarget, "Failed to persist settings: {}", saved.error());
  refresh_tray_title(state);
  update_tray_menu(state, current_tray_state(), std::nullopt);
  if (emitter) emitter->emit("tray-next-meeting-changed", nullptr);
  next_meeting::start_next_meeting_refresh();
}

TrayActions app_tray_actions(shell::App& app) {
  TrayActions a;
  a.show_main_window = [&app] { app::show_main_window(app); };
  a.emit_to_main = [&app](std::string_view event) { app.emit_to("main", event, nullptr); };
  a.broadcast = [&app](std::string_view event) { app.emit(event, nullptr); };
  a.set_dictation_language = [&app](const std::string& code) { shortcut::set_dictation_language(app, code); };
  a.quit = [&app] {
    // A recording meeting is stopped first, the way closing its window stops it.
    if (auto meetings = app.state().try_get<app::MeetingManager>(); meetings && meetings->is_recording()) {
      if (auto error = meetings->stop_meeting_on_close())
        logging::error(kAppTarget, "quit-triggered meeting stop failed: {}", *error);
    }
    restore_sidebar_before_quit(app);
    app.exit(0);
  };
  a.cancel_current_operation = [&app] { app::cancel_current_operation(app.state()); };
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
  a.set_tray_next_meeting = [&app](bool enabled) { set_tray_next_meeting(app.state(), &app, enabled); };
  a.skip_next_meeting = [&app] { return skip_next_meeting(app.state()); };
  a.update_checks_enabled = [] { return settings::get_settings().update_checks_enabled; };
  a.tray_next_meeting = [] { return settings::get_settings().tray_next_meeting; };
  return a;
}

void on_menu_event(shell::App& app, const std::string& id) {
  auto actions = app_tray_actions(app);
  on_menu_event(actions, id);
}

}  // namespace orvalo::tray
