// The headless backend: windows without a display. It keeps each window's state (visibility,
// minimized, maximized, full screen, focus, size, position, monitor) and fakes the geometry from
// its options, records every window call and every event delivered to a page, keeps an in-memory
// clipboard and records the links it was asked to open. Its main thread is an executor thread of
// its own, started with the backend, so posted jobs run whether or not App::run() is waiting.
//
// Tests reach it through App::headless():
//   auto* h = app->headless();
//   h->events();                       // [{label, event, payload_json}] in delivery order
//   h->calls();                        // ["create main", "show main", "set_size main 1280x772", ...]
//   h->request_close("main");          // a close request as the close button would make it
//   auto answer = h->page_call("main", "plugin:app|name", "{}").get();   // a page's invoke()
//
// Processes started by end-to-end tests: with ORVALO_HEADLESS_RECORD set to an absolute path, every
// recorded call ("call show main"), delivered event ("event main auth-callback \"...\"") and
// opened link ("open <address>") is also appended to that file as one line.
//
// The save dialog answers from a script, one answer per dialog in order, each "path:<path>",
// "url:<address>", "cancel" or "fail:<error text>"; with no answer left the user cancels. The
// script comes from script_save_dialog() or, for processes, from ORVALO_HEADLESS_SAVE_DIALOG
// (answers separated by line breaks). Each dialog is recorded as
// "save_dialog name=<proposed name> filters=<name>:<ext>,<ext>;..." (with title=, dir= and
// parent= when set). The folder picker and the open panel take their answers from the same
// script, in the same order, recorded as "folder_dialog" and as
// "open_dialog directory=<0|1> filters=<name>:<ext>,...;..." (with title= and parent= when set).
//
// Everything here is safe from any thread; the recording accessors return copies.
#pragma once

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "shell/backend.h"

namespace orvalo::shell {

inline constexpr const char* kHeadlessRecordEnv = "ORVALO_HEADLESS_RECORD";
inline constexpr const char* kHeadlessSaveDialogEnv = "ORVALO_HEADLESS_SAVE_DIALOG";
// "none": the backend has no screens at all, whatever its options hold (a process started by an
// end-to-end test with every display gone). Any other value: the options' screens.
inline constexpr const char* kHeadlessMonitorsEnv = "ORVALO_HEADLESS_MONITORS";

// Appends `line` to ORVALO_HEADLESS_RECORD's file (with either backend); nothing when it is unset
// or not absolute. For what end-to-end tests read and the log must not hold.
void append_headless_record_line(std::string_view line);

struct HeadlessOptions {
  // The screens; the first is the primary one. Default: one 1280 x 800 screen at scale 1.
  std::vector<Monitor> monitors = {Monitor{"headless-0", {0, 0}, {1280, 800}, 1.0}};
  // What the window frame adds to the content, in logical points.
  LogicalSize frame_insets{0, 28};
};

struct DeliveredEvent {
  std::string label;
  std::string event;
  std::string payload_json;
  bool operator==(const DeliveredEvent&) const = default;
};

// The state of one headless window, in physical pixels where it is a geometry.
struct HeadlessWindowState {
  WindowConfig config;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool focused = false;
  std::size_t monitor = 0;  // index into HeadlessOptions::monitors
  PhysicalSize inner;
  PhysicalPosition position;  // outer position
  std::optional<LogicalSize> min_size;
};

class HeadlessBackend final : public Backend {
 public:
  HeadlessBackend(HeadlessOptions options, BackendHost& host);
  ~HeadlessBackend() override;
  void shutdown() override;

  // Recordings.
  std::vector<DeliveredEvent> events() const;
  std::vector<std::string> calls() const;
  void clear_recordings();
  std::vector<std::string> opened_urls() const;
  std::optional<HeadlessWindowState> window_state(std::string_view label) const;

  // Fakes of what the desktop would do, for tests. Each is carried out on the main thread and
  // returns when it is done.
  void set_window_state(std::string_view label, const std::function<void(HeadlessWindowState&)>& change);
  // A close request; true when the window was destroyed (the handler did not prevent it).
  bool request_close(std::string_view label);
  void change_theme(Theme theme);
  void change_scale_factor(std::string_view label, double scale_factor);
  void set_clipboard_failure(bool fail);
  // Appends answers for the next save dialogs (see above).
  void script_save_dialog(std::vector<std::string> answers);
  // A page of window `label` calling invoke(command, args).
  std::future<InvokeResult> page_call(std::string_view label, std::string_view command, std::string_view args_json);
  // Waits until every job posted so far has run.
  void flush();

  // Backend.
  bool post(std::function<void()> job) override;
  bool is_main_thread() const override;
  void run(std::function<void()> started) override;
  void quit() override;
  WindowResult<void> create_window(const WindowConfig& config) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  WindowResult<void> destroy_window(std::string_view label) override;
  WindowResult<void> show(std::string_view label) override;
  WindowResult<void> hide(std::string_view label) override;
  WindowResult<void> set_focus(std::string_view label) override;
  WindowResult<void> unminimize(std::string_view label) override;
  WindowResult<void> minimize(std::string_view label) override;
  WindowResult<void> bring_to_front(std::string_view label) override;
  WindowResult<bool> is_visible(std::string_view label) override;
  WindowResult<bool> is_minimized(std::string_view label) override;
  WindowResult<bool> is_maximized(std::string_view label) override;
  WindowResult<bool> is_fullscreen(std::string_view label) override;
  WindowResult<bool> is_focused(std::string_view label) override;
  WindowResult<PhysicalSize> inner_size(std::string_view label) override;
  WindowResult<PhysicalSize> outer_size(std::string_view label) override;
  WindowResult<PhysicalPosition> outer_position(std::string_view label) override;
  WindowResult<double> scale_factor(std::string_view label) override;
  WindowResult<std::optional<Monitor>> current_monitor(std::string_view label) override;
  std::optional<Monitor> primary_monitor() override;
  std::vector<Monitor> monitors() override;
  WindowResult<void> set_size(std::string_view label, LogicalSize size) override;
  WindowResult<void> set_min_size(std::string_view label, std::optional<LogicalSize> size) override;
  WindowResult<void> set_position(std::string_view label, LogicalPosition position) override;
  WindowResult<void> set_fullscreen(std::string_view label, bool fullscreen) override;
  WindowResult<void> deliver_event(std::string_view label, std::string_view event,
                                   std::string_view payload_json) override;
  void evaluate_script(std::string_view label, std::string_view script,
                       std::function<void(WindowResult<std::string>)> done) override;
  WindowResult<std::optional<std::string>> read_clipboard_text() override;
  WindowResult<void> write_clipboard_text(std::string_view text) override;
  WindowResult<void> open_url(std::string_view url) override;
  void show_save_dialog(const SaveDialogOptions& options, std::function<void(SaveDialogAnswer)> done) override;
  void show_folder_dialog(std::function<void(SaveDialogAnswer)> done) override;
  void show_open_dialog(const OpenDialogOptions& options, std::function<void(SaveDialogAnswer)> done) override;

 private:
  void loop();
  HeadlessWindowState* find(std::string_view label);  // mutex_ held
  void record(std::string call);                       // mutex_ held
  void write_record_line(std::string line);            // mutex_ held
  double scale_of(const HeadlessWindowState& w) const;

  HeadlessOptions options_;
  BackendHost& host_;
  int record_fd_ = -1;  // ORVALO_HEADLESS_RECORD's file, or -1

  mutable std::mutex mutex_;
  std::map<std::string, HeadlessWindowState, std::less<>> windows_;
  std::vector<std::string> window_order_;
  std::vector<DeliveredEvent> events_;
  std::vector<std::string> calls_;
  std::vector<std::string> opened_urls_;
  std::optional<std::string> clipboard_;
  bool clipboard_fails_ = false;
  std::deque<std::string> save_answers_;
  // The next scripted answer ("cancel" when none is left) as a dialog answer; takes the mutex.
  SaveDialogAnswer next_dialog_answer(std::string call);

  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;  // the executor ends: no more jobs accepted
  bool quit_ = false;      // run() returns
  std::condition_variable quit_cv_;
  std::thread thread_;
};

}  // namespace orvalo::shell
