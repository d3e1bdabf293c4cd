// The interface between the application handle (shell::App) and a windowing backend: GTK +
// WebKitGTK for the real application (gtk_backend.h) or the headless recorder used by tests
// (headless_backend.h). Only App talks to a Backend.
//
// Threading: post(), is_main_thread() and quit() are safe from any thread. run() is called once,
// on the thread that becomes the main thread (the GTK backend: the thread that built it; the
// headless backend has its own executor thread and run() only waits). Every other method is
// called on the main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/dialogs.h"
#include "shell/invoke.h"
#include "shell/window.h"

namespace orvalo::shell {

// What a backend reports back to the application handle; called on the main thread.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  // A window event; for CloseRequested the backend destroys the window unless it was prevented.
  virtual void window_event(std::string_view label, WindowEvent& event) = 0;
  // A page of window `label` called invoke(command, args); answer through `reply` exactly once.
  virtual void page_call(std::string_view label, std::string_view command, std::string_view args_json,
                         Responder reply) = 0;
  // The WebDriver session closed every window's view (shell/automation.h): the run is over.
  virtual void automation_session_closed() {}
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Queues `job` for the main thread; false when the main loop has ended.
  virtual bool post(std::function<void()> job) = 0;
  virtual bool is_main_thread() const = 0;
  // Runs the main loop until quit(); `started` runs first on the main thread.
  virtual void run(std::function<void()> started) = 0;
  // Ends the main loop (run() returns); jobs still queued are dropped.
  virtual void quit() = 0;
  // Stops and joins any thread of the backend's own, dropping the jobs still queued; the owner
  // calls it before destroying the backend, so a job that runs meanwhile still finds it whole.
  virtual void shutdown() {}

  virtual WindowResult<void> create_window(const WindowConfig& config) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual WindowResult<void> destroy_window(std::string_view label) = 0;

  virtual WindowResult<void> show(std::string_view label) = 0;
  virtual WindowResult<void> hide(std::string_view label) = 0;
  virtual WindowResult<void> set_focus(std::string_view label) = 0;
  virtual WindowResult<void> unminimize(std::string_view label) = 0;
  virtual WindowResult<void> minimize(std::string_view label) = 0;
  virtual WindowResult<void> bring_to_front(std::string_view label) = 0;
  virtual WindowResult<bool> is_visible(std::string_view label) = 0;
  virtual WindowResult<bool> is_minimized(std::string_view label) = 0;
  virtual WindowResult<bool> is_maximized(std::string_view label) = 0;
  virtual WindowResult<bool> is_fullscreen(std::string_view label) = 0;
  virtual WindowResult<bool> is_focused(std::string_view label) = 0;
  virtual WindowResult<PhysicalSize> inner_size(std::string_view label) = 0;
  virtual WindowResult<PhysicalSize> outer_size(std::string_view label) = 0;
  virtual WindowResult<PhysicalPosition> outer_position(std::string_view label) = 0;
  virtual WindowResult<double> scale_factor(std::string_view label) = 0;
  virtual WindowResult<std::optional<Monitor>> current_monitor(std::string_view label) = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  virtual std::vector<Monitor> monitors() = 0;
  virtual WindowResult<void> set_size(std::string_view label, LogicalSize size) = 0;
  virtual WindowResult<void> set_min_size(std::string_view label, std::optional<LogicalSize> size) = 0;
  virtual WindowResult<void> set_position(std::string_view label, LogicalPosition position) = 0;
  virtual WindowResult<void> set_fullscreen(std::string_view label, bool fullscreen) = 0;

  // Delivers an event to the page of window `label` as a DOM event.
  virtual WindowResult<void> deliver_event(std::string_view label, std::string_view event,
                                           std::string_view payload_json) = 0;
  // Runs `script` in the page of window `label`; `done` gets the result as JSON text or an error.
  virtual void evaluate_script(std::string_view label, std::string_view script,
                               std::function<void(WindowResult<std::string>)> done) = 0;

  // Clipboard text (the desktop's clipboard, not the primary selection).
  virtual WindowResult<std::optional<std::string>> read_clipboard_text() = 0;
  virtual WindowResult<void> write_clipboard_text(std::string_view text) = 0;
  // Opens `url` with the user's default handler.
  virtual WindowResult<void> open_url(std::string_view url) = 0;
  // Shows the save panel and returns at once; `done` gets the answer later, on the main thread.
  virtual void show_save_dialog(const SaveDialogOptions& options, std::function<void(SaveDialogAnswer)> done) = 0;
  // Shows the folder picker and returns at once; `done` gets the answer later, on the main thread.
  virtual void show_folder_dialog(std::function<void(SaveDialogAnswer)> done) = 0;
  // Shows the open panel (a file, or a folder) and returns at once; `done` gets the answer later,
  // on the main thread.
  virtual void show_open_dialog(const OpenDialogOptions& options, std::function<void(SaveDialogAnswer)> done) = 0;
};

}  // namespace orvalo::shell
