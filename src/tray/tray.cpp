#include "tray/tray.h"

#include <fmt/format.h>

#include <thread>

#include "core/paths.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "logging/panic.h"
#include "main_window/main_window.h"
#include "managers/transcription/manager.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/state.h"
#include "status/runtime_state.h"

namespace orvalo::tray {
namespace {

using shell::TrayMenuItem;
using Kind = shell::TrayMenuItem::Kind;

std::mutex& state_mutex() {
  static std::mutex m;
  return m;
}
TrayState& stored_state() {
  static TrayState s = TrayState::Idle;
  return s;
}
std::mutex& title_mutex() {
  static std::mutex m;
  return m;
}
std::string& last_title() {
  static std::string t;
  return t;
}

void replace_all(std::string& text, std::string_view marker, std::string_view with) {
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + with.size()))
    text.replace(at, marker.size(), with);
}

std::string or_default(const std::string& label, std::string_view fallback) {
  return label.empty() ? std::string(fallback) : label;
}

// Unicode scalar values of valid UTF-8 (a stray byte counts as one).
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

TrayMenuItem item(std::string id, std::string text, bool enabled = true, std::string accelerator = {}) {
  TrayMenuItem i;
  i.id = std::move(id);
  i.text = std::move(text);
  i.enabled = enabled;
  i.accelerator = std::move(accelerator);
  return i;
}
TrayMenuItem check(std::string id, std::string text, bool enabled, bool checked) {
  TrayMenuItem i = item(std::move(id), std::move(text), enabled);
  i.kind = Kind::Check;
  i.checked = checked;
  return i;
}
TrayMenuItem separator() {
  TrayMenuItem i;
  i.kind = Kind::Separator;
  return i;
}

TrayMenuItem language_submenu(const MenuInputs& in) {
  TrayMenuItem sub;
  sub.kind = Kind::Submenu;
  std::string selected_name = in.selected_language;
  bool known = false;
  for (const auto& lang : dictation_languages()) {
    const std::string name = std::string_view(lang.code) == "auto" ? in.labels.auto_detect : lang.name;
    const bool ticked = in.selected_language == lang.code;
    if (ticked) {
      known = true;
      selected_name = name;
    }
    sub.children.push_back(check(std::string("dictation_language_") + lang.code, name, true, ticked));
  }
  if (!known) sub.children.push_back(item("dictation_language_current", in.selected_language, false));
  sub.children.push_back(separator());
  sub.children.push_back(item("dictation_language_more", in.labels.more_languages));
  sub.text = in.labels.dictation_language + ": " + selected_name;
  return sub;
}


}  // namespace

// ---- TrayIcon --------------------------------------------------------------------------------

TrayIcon::TrayIcon(std::unique_ptr<shell::TrayIndicator> indicator, std::string version, MainRunner run_on_main)
    : indicator_(std::move(indicator)), version_(std::move(version)), run_on_main_(std::move(run_on_main)) {}

std::shared_ptr<TrayIcon> TrayIcon::for_app(shell::App& app, const std::filesystem::path& image) {
  std::unique_ptr<shell::TrayIndicator> indicator;
  (void)app.run_on_main([&] { indicator = shell::make_tray_indicator(app, "orvalo", image); });
  if (!indicator) indicator = std::make_unique<shell::RecordingTrayIndicator>();
  const auto& identity = app.context().identity;
  std::string version = (identity.product_name.empty() ? std::string(main_window::kProductName) : identity.product_name) + " v" +
                        (identity.version.empty() ? std::string(ORVALO_VERSION) : identity.version);
  return std::make_shared<TrayIcon>(std::move(indicator), std::move(version),
                                    [&app](const std::function<void()>& job) { (void)app.run_on_main(job); });
}

std::expected<void, std::string> TrayIcon::on_main(const std::function<std::expected<void, std::string>()>& job) {
  if (!run_on_main_) return job();
  std::expected<void, std::string> result = std::unexpected(std::string("the main loop has ended"));
  run_on_main_([&] { result = job(); });
  return result;
}

bool TrayIcon::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}
std::expected<void, std::string> TrayIcon::set_visible(bool visible) {
  auto done = on_main([&] { return indicator_->set_visible(visible); });
  if (done) {
    std::lock_guard lock(mutex_);
    visible_ = visible;
  }
  return done;
}
std::expected<void, std::string> TrayIcon::set_menu(const std::vector<shell::TrayMenuItem>& items) {
  return on_main([&] { return indicator_->set_menu(items); });
}
std::expected<void, std::string> TrayIcon::set_icon(const std::filesystem::path& image) {
  return on_main([&] { return indicator_->set_icon(image); });
}
std::expected<void, std::string> TrayIcon::set_title(const std::string& title) {
  return on_main([&] { return indicator_->set_title(title); });
}
void TrayIcon::on_activate(std::function<void(const std::string&)> handler) {
  (void)on_main([&]() -> std::expected<void, std::string> {
    indicator_->on_activate(std::move(handler));
    return {};
  });
}

// ---- the menu --------------------------------------------------------------------------------

const std::vector<DictationLanguage>& dictation_languages() {
  static const std::vector<DictationLanguage> list = {
      {"auto", ""},        {"en", "English"},  {"es", "Spanish"},  {"fr", "French"},
      {"de", "German"},    {"pt", "Portuguese"}, {"it", "Italian"}, {"ja", "Japanese"},
      {"ko", "Korean"},    {"zh-Hans", "Chinese (Simplified)"},     {"zh-Hant", "Chinese (Traditional)"},
      {"ar", "Arabic"},
  };
  return list;
}

bool is_tray_dictation_language(std::string_view code) {
  for (const auto& lang : dictation_languages())
    if (code == lang.code) return true;
  return false;
}

std::string format_countdown(std::int64_t ms, const TrayLabels& labels) {
  const TrayLabels en = english_tray_labels();
  std::string text;
  if (ms < 60'000) text = or_default(labels.duration_seconds, en.duration_seconds);
  else if (ms < 3'600'000) text = or_default(labels.duration_minutes, en.duration_minutes);
  else text = or_default(labels.duration_hours_minutes, en.duration_hours_minutes);
  const std::int64_t m = ms < 0 ? 0 : ms;
  replace_all(text, "{{h}}", std::to_string(m / 3'600'000));
  replace_all(text, "{{m}}", std::to_string((m / 60'000) % 60));
  replace_all(text, "{{s}}", std::to_string(m / 1'000));
  return text;
}

std::string next_meeting_time_label(NextMeetingKind kind, std::int64_t millis, const TrayLabels& labels) {
  std::string text;
  switch (kind) {
    case NextMeetingKind::Later:
      text = or_default(labels.next_meeting_later, "in {{t}}");
      break;
    case NextMeetingKind::Soon:
      text = or_default(labels.next_meeting_soon, "in {{t}}");
      break;
    case NextMeetingKind::InProgress:
      return or_default(labels.next_meeting_in_progress, "in progress");
    case NextMeetingKind::None:
      return {};
  }
  replace_all(text, "{{t}}", format_countdown(millis, labels));
  return text;
}

NextMeetingStatus next_meeting_status(bool meetings_enabled, bool tray_next_meeting,
                                      const std::optional<next_meeting::UpcomingMeeting>& meeting, std::int64_t now) {
  NextMeetingStatus status;
  if (!meetings_enabled || !tray_next_meeting || !meeting) return status;
  const std::int64_t delta = meeting->start_ms - now;
  if (delta <= 0) {
    status.kind = NextMeetingKind::InProgress;
    status.millis = meeting->end_ms - now;
  } else if (delta > 86'400'000) {
    return status;
  } else {
    status.kind = delta <= 600'000 ? NextMeetingKind::Soon : NextMeetingKind::Later;
    status.millis = delta;
  }
  status.title = meeting->title;
  return status;
}

NextMeetingStatus next_meeting_status() {
  const auto s = settings::get_settings();
  if (!s.meetings_enabled || !s.tray_next_meeting) return {};
  const std::int64_t now = next_meeting::now_ms();
  return next_meeting_status(true, true, next_meeting::current_next_meeting(), now);
}

std::string tray_title(const NextMeetingStatus& status, const TrayLabels& labels) {
  if (status.kind == NextMeetingKind::None) return {};
  const std::string time = next_meeting_time_label(status.kind, status.millis, labels);
  std::string name = std::string(core::unicode_trim(status.title));
  if (char_count(name) > 22) name = status::cut_chars(name, 21) + "\u2026";
  return " " + name + " \u2022 " + time;
}

std::vector<TrayMenuItem> build_tray_menu(const MenuInputs& in) {
  const auto& l = in.labels;
  const bool idle = in.state == TrayState::Idle;
  std::vector<TrayMenuItem> block;
  if (in.next.kind != NextMeetingKind::None) {
    std::string line = std::string(core::unicode_trim(in.next.title)) + " \u2022 " +
                       next_meeting_time_label(in.next.kind, in.next.millis, l);
    if (in.next.kind == NextMeetingKind::InProgress && in.next.millis > 0) {
      std::string left = or_default(l.next_meeting_time_left, "{{t}} left");
      replace_all(left, "{{t}}", format_countdown(in.next.millis, l));
      line += " \u00b7 " + left;
    }
    block.push_back(item("meeting_next", line, false));
    if (in.next_has_link) block.push_back(item("meeting_join", l.join_meeting));
    block.push_back(item("meeting_skip", or_default(l.skip_meeting, "Skip this event")));
  }

  std::vector<TrayMenuItem> menu;
  menu.push_back(item("version", in.version, false));
  if (!block.empty()) {
    menu.push_back(separator());
    for (auto& b : block) menu.push_back(std::move(b));
  }
  menu.push_back(separator());
  const auto record = item("record_meeting", l.record_meeting, !in.meeting_recording);
  if (idle) {
    menu.push_back(record);
    menu.push_back(item("copy_last_transcript", l.copy_last_transcript));
    menu.push_back(item("unload_model", l.unload_model, in.model_loaded));
    menu.push_back(item("show_last_transcript", l.show_last_transcript));
  } else {
    menu.push_back(item("cancel", l.cancel));
    menu.push_back(separator());
    menu.push_back(record);
    menu.push_back(item("copy_last_transcript", l.copy_last_transcript));
    menu.push_back(item("show_last_transcript", l.show_last_transcript));
  }
  menu.push_back(separator());
  menu.push_back(check("meeting_display", or_default(l.show_next_meeting, "Show next meeting"), in.meetings_enabled,
                       in.tray_next_meeting));
  menu.push_back(language_submenu(in));
  menu.push_back(item("settings", l.settings, true, "Cmd+,"));
  menu.push_back(item("check_updates", l.check_updates, in.update_checks_enabled));
  menu.push_back(separator());
  menu.push_back(item("quit", l.quit, true, "Cmd+Q"));
  return menu;
}

TrayState current_tray_state() {
  std::lock_guard lock(state_mutex());
  return stored_state();
}

void update_tray_menu(shell::StateMap& state, TrayState tray_state, std::optional<std::string> language) {
  const auto s = settings::get_settings();
  MenuInputs in;
  in.state = tray_state;
  in.labels = tray_labels(language ? *language : s.app_language);
  auto icon = state.try_get<TrayIcon>();
  in.version = icon ? icon->version() : std::string(main_window::kProductName) + " v" + ORVALO_VERSION;
  in.update_checks_enabled = s.update_checks_enabled;
  in.meetings_enabled = s.meetings_enabled;
  in.tray_next_meeting = s.tray_next_meeting;
  if (auto tm = state.try_get<managers::transcription::TranscriptionManager>()) in.model_loaded = tm->is_model_loaded();
  if (auto probe = state.try_get<MeetingRecordingProbe>(); probe && probe->recording) in.meeting_recording = probe->recording();
  in.selected_language = s.selected_language;
  in.next = next_meeting_status(s.meetings_enabled, s.tray_next_meeting, next_meeting::current_next_meeting(),
                                next_meeting::now_ms());
  if (in.next.kind != NextMeetingKind::None) {
    auto next = next_meeting::current_next_meeting();
    in.next_has_link = next && next->meet_link.has_value();
  }
  const auto menu = build_tray_menu(in);
  if (!icon) return;
  (void)icon->set_menu(menu);
  // The indicator has no template images: the image itself carries the state.
  refresh_tray_title(state);
}

void update_tray_menu(shell::App& app, TrayState tray_state, std::optional<std::string> language) {
  update_tray_menu(app.state(), tray_state, std::move(language));
}

void change_tray_icon(shell::StateMap& state, TrayState tray_state) {
  {
    std::lock_guard lock(state_mutex());
    stored_state() = tray_state;
  }
  auto icon = state.try_get<TrayIcon>();
  if (!icon) return;
  const char* relative = tray_state == TrayState::Idle ? kIdleIcon : kBusyIcon;
  auto path = core::resolve_resource(relative);
  std::expected<void, std::string> shown =
      path ? icon->set_icon(*path) : std::expected<void, std::string>(std::unexpected(path.error()));
  if (!shown) logging::warn(kTrayTarget, "Failed to load tray icon '{}': {}", relative, shown.error());
  update_tray_menu(state, tray_state, std::nullopt);
}

void change_tray_icon(shell::App& app, TrayState tray_state) { change_tray_icon(app.state(), tray_state); }

void refresh_tray_title(shell::StateMap& state) { refresh_tray_title(state.try_get<TrayIcon>()); }

void refresh_tray_title(const std::shared_ptr<TrayIcon>& icon) {
  const auto s = settings::get_settings();
  const TrayLabels labels = tray_labels(s.app_language);
  const auto next = next_meeting::current_next_meeting();
  const auto status = next_meeting_status(s.meetings_enabled, s.tray_next_meeting, next, next_meeting::now_ms());
  const std::string title = tray_title(status, labels);
  {
    std::lock_guard lock(title_mutex());
    if (title == last_title()) return;
    last_title() = title;
  }
  std::optional<std::string> link = next ? next->meet_link : std::nullopt;
  status::update([&](status::RuntimeState& r) {
    r.next_meeting = status::truncate_text(title.empty() ? std::nullopt : std::optional<std::string>(title));
    r.next_meeting_link = status::truncate_text(link);
  });
  if (!icon) return;
  (void)icon->set_title(title);
  next_meeting::set_status_item_title(title);
}

TitleTicker::TitleTicker(std::weak_ptr<TrayIcon> icon, std::function<void()> refresh)
    : thread_([this, icon = std::move(icon), refresh = std::move(refresh)] {
        logging::guarded("tray-title", [&] {
          next_meeting::run_title_ticker(sleeper_, refresh, [&] {
            auto alive = icon.lock();
            if (!alive) return false;
            refresh_tray_title(alive);
            return true;
          });
        });
      }) {}

TitleTicker::~TitleTicker() { stop(); }

void TitleTicker::stop() {
  sleeper_.interrupt();
  std::lock_guard lock(join_mutex_);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::shared_ptr<TitleTicker> start_title_ticker(std::weak_ptr<TrayIcon> icon) {
  return std::make_shared<TitleTicker>(std::move(icon), [] { next_meeting::start_next_meeting_refresh(); });
}

void set_tray_visibility(shell::App& app, bool visible) { set_tray_visibility(app.state(), visible); }

void set_tray_visibility(shell::StateMap& state, bool visible) {
  auto icon = state.try_get<TrayIcon>();
  if (!icon) return;
  if (auto r = icon->set_visible(visible); r) logging::info(kTrayTarget, "Tray visibility set to: {}", visible);
  else logging::error(kTrayTarget, "Failed to set tray visibility: {}", r.error());
}

void reset_for_testing() {
  {
    std::lock_guard lock(state_mutex());
    stored_state() = TrayState::Idle;
  }
  std::lock_guard lock(title_mutex());
  last_title().clear();
}

}  // namespace orvalo::tray
