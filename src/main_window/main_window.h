// The main window ("main", created hidden from the application context) and how it is brought
// to the user: shown from any thread, raised, fitted to its screen, sent simple events; plus the
// launch-identity log line.
//
//   show_main_window(app);                 // any thread: posts open_main_window to the main thread
//   fit_main_window_to_monitor(app);       // any thread: shrinks and centres it when it does not fit
//   emit_bool_to_main(app, "meeting-sidebar", true);
//
// The activation policy of other desktops has no counterpart here: set_activation_policy_regular
// only logs the request.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace orvalo::main_window {

inline constexpr const char* kProductName = "Orvalo";
inline constexpr const char* kMainWindowLabel = "main";

// The main window as the application context defines it (created hidden).
shell::WindowConfig main_window_config();


// Posts open_main_window to the main thread; logs "Failed to dispatch show_main_window to main
// thread: {}" when it cannot be posted.
void show_main_window(shell::App& app);
// Main thread: logs the launch identity, then un-minimizes, shows, focuses and raises the main
// window, logging each failure and going on.
void open_main_window(shell::App& app);
// Main thread: raises `window` above other applications and gives it the keyboard.
void bring_main_window_to_front(const shell::Window& window);
// Logs the request for a regular application (no other policy exists on this desktop).
void set_activation_policy_regular(shell::App& app);

// What the window frame adds to the content, in points: max(outer - inner, 0) / scale per axis;
// {0, 0} when either size cannot be read.
shell::LogicalSize window_frame_insets(const shell::Window& window, double scale_factor);

// The fitted geometry of a window that does not fit its screen (all in points), or nullopt when
// it fits. `monitor` is physical; `inner` is the window's physical content size.
struct FittedGeometry {
  shell::LogicalSize min_size;
  shell::LogicalSize size;
  shell::LogicalPosition position;
  bool operator==(const FittedGeometry&) const = default;
};
std::optional<FittedGeometry> fit_to_monitor(const shell::Monitor& monitor, shell::PhysicalSize inner,
                                             shell::LogicalSize frame_insets);

// Shrinks and centres the main window when it does not fit its monitor (any thread). Leaves a
// maximized, full-screen or meeting-sidebar window alone. `inner` is the physical content size the
// window was just given, when the caller knows it: a toolkit may report the size it had before a
// resize still on its way to the display, and fitting that one would undo the resize.
void fit_main_window_to_monitor(shell::App& app, std::optional<shell::PhysicalSize> inner = std::nullopt);

// Whether the meeting recorder currently holds the main window as its sidebar; set by the
// meeting recorder (until then no window is ever the sidebar).
void set_meeting_sidebar_probe(std::function<bool()> probe);

// The launch-identity text: bundle facts ("unavailable" without a bundle) and the executable
// paths, with $HOME replaced by "~".
std::string launch_identity_text();
// Remembers the executable path at start (the "startup_exe" of the identity line).
void record_startup_executable();
// Logs "Launch identity ({reason}): pid={} {text}" at info level.
void log_launch_identity(std::string_view reason);

// Sends `event` with the JSON boolean `value` to the main window only.
void emit_bool_to_main(shell::App& app, std::string_view event, bool value);

}  // namespace orvalo::main_window
