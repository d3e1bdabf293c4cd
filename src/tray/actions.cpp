// The tray menu's actions over TrayActions, the skipped-meetings store and the next-meeting switch.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "shell/emitter.h"
#include "shell/state.h"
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

}  // namespace orvalo::tray
