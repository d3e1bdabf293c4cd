// The tray icon and its menu. The icon object (TrayIcon, kept in the shell's shared state; absent
// when the application runs without a tray) wraps the desktop's indicator; this module keeps the
// tray state (Idle, Recording, Processing) in a process-wide mutex, builds the menu as a plain
// item tree from the settings, the speech model, the meeting recorder and the next meeting, and
// carries out each menu item's action.
//
//   tray::change_tray_icon(app, tray::TrayState::Recording);   // a dictation starts: icon + menu
//   tray::update_tray_menu(app.state(), tray::current_tray_state(), std::nullopt);
//   tray::on_menu_event(actions, "quit");                       // the indicator's click handler
//
// Threading: every function is safe from any thread. Indicator work runs on the main thread
// through the icon's runner (the caller waits for it); the state, the last title and the
// next-meetings cache are each locked only for a read or a write, never two at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "next_meeting/next_meeting.h"
#include "shell/tray_indicator.h"
#include "tray_i18n/labels.h"

namespace orvalo::shell {
class App;
class StateMap;
class Emitter;
}  // namespace orvalo::shell

namespace orvalo::tray {

inline constexpr std::string_view kTrayTarget = "orvalo_app_lib::tray";
// Idle: a symbolic icon, which the panel recolours for its light or dark background; busy: the
// recording image with its own colours.
inline constexpr const char* kIdleIcon = "resources/orvalo-tray-symbolic.svg";
inline constexpr const char* kBusyIcon = "resources/orvalo_tray_recording.png";

enum class TrayState : std::uint8_t { Idle = 0, Recording = 1, Processing = 2 };

// The tray icon of the running application.
class TrayIcon {
 public:
  // Runs a job on the main thread and returns once it ran (default: on the calling thread).
  using MainRunner = std::function<void(const std::function<void()>&)>;

  TrayIcon(std::unique_ptr<shell::TrayIndicator> indicator, std::string version, MainRunner run_on_main = {});
  // The indicator of `app`'s backend (an AppIndicator, or a recording one when headless), made on
  // the main thread with the idle image; its version text is the application's.
  static std::shared_ptr<TrayIcon> for_app(shell::App& app, const std::filesystem::path& image);

  const std::string& version() const { return version_; }
  bool visible() const;
  std::expected<void, std::string> set_visible(bool visible);
  std::expected<void, std::string> set_menu(const std::vector<shell::TrayMenuItem>& items);
  std::expected<void, std::string> set_icon(const std::filesystem::path& image);
  std::expected<void, std::string> set_title(const std::string& title);
  void on_activate(std::function<void(const std::string&)> handler);
  // The indicator itself (tests read a recording one).
  shell::TrayIndicator& indicator() { return *indicator_; }

 private:
  std::expected<void, std::string> on_main(const std::function<std::expected<void, std::string>()>& job);

  std::unique_ptr<shell::TrayIndicator> indicator_;
  std::string version_;
  MainRunner run_on_main_;
  mutable std::mutex mutex_;
  bool visible_ = true;  // guarded by mutex_
};

// ---- the menu --------------------------------------------------------------------------------

enum class NextMeetingKind : std::uint8_t { None = 0, Later = 1, Soon = 2, InProgress = 3 };
struct NextMeetingStatus {
  NextMeetingKind kind = NextMeetingKind::None;
  std::int64_t millis = 0;  // to the start (Later, Soon) or to the end (InProgress)
  std::string title;
  bool operator==(const NextMeetingStatus&) const = default;
};

struct DictationLanguage {
  const char* code;
  const char* name;  // English in every UI language; `auto` takes the auto_detect label
};
// The twelve languages of the submenu, in order.
const std::vector<DictationLanguage>& dictation_languages();
bool is_tray_dictation_language(std::string_view code);

// What a menu shows, gathered by update_tray_menu.
struct MenuInputs {
  TrayState state = TrayState::Idle;
  TrayLabels labels;
  std::string version;  // "Orvalo v1.2.3"
  bool update_checks_enabled = true;
  bool meetings_enabled = true;
  bool tray_next_meeting = true;
  bool model_loaded = false;
  bool meeting_recording = false;
  std::string selected_language = "auto";
  NextMeetingStatus next;
  bool next_has_link = false;
};
// The whole menu (pure).
std::vector<shell::TrayMenuItem> build_tray_menu(const MenuInputs& in);

// The status of `meeting` at `now_ms` under the two settings (pure).
NextMeetingStatus next_meeting_status(bool meetings_enabled, bool tray_next_meeting,
                                      const std::optional<next_meeting::UpcomingMeeting>& meeting, std::int64_t now_ms);
// The same for the settings and the cache now.
NextMeetingStatus next_meeting_status();
std::string format_countdown(std::int64_t millis, const TrayLabels& labels);
std::string next_meeting_time_label(NextMeetingKind kind, std::int64_t millis, const TrayLabels& labels);
// The tray title for a status: empty for None, else " " + name (22 characters at most) + " • " + time.
std::string tray_title(const NextMeetingStatus& status, const TrayLabels& labels);

// The stored state; Idle when its mutex is poisoned.
TrayState current_tray_state();
// Builds the menu for `state` in `language` (absent: the app_language setting) and installs it on
// the registered icon; then refreshes the title. Nothing without an icon.
void update_tray_menu(shell::StateMap& state, TrayState tray_state, std::optional<std::string> language);
void update_tray_menu(shell::App& app, TrayState tray_state = current_tray_state(),
                      std::optional<std::string> language = std::nullopt);
// Stores `tray_state`, shows its image (a warning "Failed to load tray icon '{}': {}" keeps the old
// one) and rebuilds the menu. Without an icon only the state is stored.
void change_tray_icon(shell::StateMap& state, TrayState tray_state);
void change_tray_icon(shell::App& app, TrayState tray_state);
// Recomputes the title; when it changed, writes it to the runtime state and to the icon.
void refresh_tray_title(shell::StateMap& state);
void refresh_tray_title(const std::shared_ptr<TrayIcon>& icon);  // icon may be null
// The title ticker (next_meeting::run_title_ticker) on a thread of its own: `refresh` at once and
// every 300 s, the icon's title every 15 s. It ends once the icon is gone or at stop(), which
// wakes its sleep and joins it (so no refresh starts afterwards); the destructor stops it.
class TitleTicker {
 public:
  TitleTicker(std::weak_ptr<TrayIcon> icon, std::function<void()> refresh);
  ~TitleTicker();
  TitleTicker(const TitleTicker&) = delete;
  TitleTicker& operator=(const TitleTicker&) = delete;
  void stop();

 private:
  core::RealSleeper sleeper_;
  std::mutex join_mutex_;
  std::thread thread_;
};
// The ticker of the application's icon, refreshing through next_meeting::start_next_meeting_refresh.
std::shared_ptr<TitleTicker> start_title_ticker(std::weak_ptr<TrayIcon> icon);
// Shows or hides the registered icon. Logs "Tray visibility set to: {}" or "Failed to set tray
// visibility: {}".
void set_tray_visibility(shell::App& app, bool visible);
void set_tray_visibility(shell::StateMap& state, bool visible);

// For tests: forgets the last title (the process starts with an empty one) and sets the state Idle.
void reset_for_testing();

// How the menu learns whether a meeting records: the meeting recorder's start-up registers one in
// the state map (without it the "record meeting" item reads not recording).
struct MeetingRecordingProbe {
  std::function<bool()> recording;
};

// ---- the actions -----------------------------------------------------------------------------

// What the menu's actions reach; app::app_tray_actions fills it from the running application.
struct TrayActions {
  std::function<void()> show_main_window;
  std::function<void(std::string_view event)> emit_to_main;  // no payload
  std::function<void(std::string_view event)> broadcast;     // no payload
  std::function<void(const std::string& code)> set_dictation_language;
  std::function<void()> quit;  // restores the sidebar window and exits with 0
  std::function<void()> cancel_current_operation;
  std::function<std::expected<void, std::string>(const std::string& url)> open_link;
  std::function<bool()> model_loaded;
  std::function<void()> unload_model;
  // The last dictation's text (and raw text), none, or the read error.
  struct Dictation {
    std::string text;
    std::optional<std::string> raw_text;
  };
  std::function<std::expected<std::optional<Dictation>, std::string>()> last_dictation;
  std::function<std::expected<void, std::string>(const std::string& text)> copy_text;
  std::function<void(const Dictation&)> show_last_transcript;
  std::function<void()> show_last_dictation;
  std::function<void(bool enabled)> set_tray_next_meeting;
  std::function<std::expected<void, std::string>()> skip_next_meeting;
  std::function<bool()> update_checks_enabled;
  std::function<bool()> tray_next_meeting;
};

// One action per item id (see the menu); other ids do nothing.
void on_menu_event(TrayActions& actions, const std::string& id);
void copy_last_transcript(TrayActions& actions);
// Stores the next meeting as skipped (pruning ended ones, at most 256) and drops its occurrence
// from the cache; with nothing cached it succeeds and changes nothing. The store's error text.
std::expected<void, std::string> skip_next_meeting(shell::StateMap& state);
// Saves tray_next_meeting, refreshes title and menu, broadcasts "tray-next-meeting-changed" and
// starts a next-meeting refresh.
void set_tray_next_meeting(shell::StateMap& state, shell::Emitter* emitter, bool enabled);

// Only http and https links may be opened from the tray (calendar links come from others).
bool is_openable_call_link(std::string_view url);

}  // namespace orvalo::tray
