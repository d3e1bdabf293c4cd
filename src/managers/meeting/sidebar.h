// The meeting sidebar: while a meeting records, the main window becomes a narrow column along the
// right edge of the monitor under the pointer, so the live transcript stays beside the call.
//
//   show_meeting_sidebar(app);                        // recording start: remember, reshape, show
//   restore_main_window_from_sidebar(app, true);      // stop: the remembered layout back, shown
//   restore_main_window_from_sidebar(app, false);     // cancel, tray click, reopen: not shown
//
// One remembered layout per process (position and inner size in physical pixels, maximized),
// behind its own lock: filled by the first sidebar while it is empty, so a second sidebar keeps
// the first layout; taken (and emptied) by the next restore. While it is held, the shell's own
// fitting leaves the main window alone (meeting_sidebar_layout_pending is its probe).
//
// Every failure is silent. Safe from any thread; the lock is never held across a window call.
#pragma once

#include <optional>

#include "shell/app.h"

namespace orvalo::managers::meeting {

inline constexpr double kSidebarMinWidth = 380;
inline constexpr double kSidebarMinHeight = 600;
inline constexpr shell::LogicalSize kRestoredMinSize{960, 600};

struct SavedMainWindowLayout {
  shell::PhysicalPosition position;
  shell::PhysicalSize size;
  bool maximized = false;
  bool operator==(const SavedMainWindowLayout&) const = default;
};

// The sidebar on `monitor` (physical), in logical points: a third of the monitor's width, at
// least 380; its height less the window frame's; at the monitor's top right.
struct SidebarGeometry {
  shell::LogicalSize size;
  shell::LogicalPosition position;
  bool operator==(const SidebarGeometry&) const = default;
};
SidebarGeometry sidebar_geometry(const shell::Monitor& monitor, shell::LogicalSize frame_insets);

// 1. Without a "main" window: nothing. 2. Remembers the window's layout unless one is held
// (only when both its position and size could be read). 3. Without a monitor under the pointer
// or a primary one: stops (the window is untouched, nothing is sent or shown). 4. Unmaximizes,
// sets the minimum 380 x 600, the sidebar size and position, sends "meeting-sidebar" true to the
// main window and shows it.
void show_meeting_sidebar(shell::App& app);

// 1. Without a "main" window: nothing. 2. Takes the remembered layout; when there was one,
// applies the minimum 960 x 600, its size, its position and, when it was maximized, maximizes.
// 3. Always: fits the window to its monitor and sends "meeting-sidebar" false to the main window.
// 4. When `show`: shows the main window.
void restore_main_window_from_sidebar(shell::App& app, bool show);

// Whether a remembered layout is held (the main window is the sidebar).
bool meeting_sidebar_layout_pending();
// A copy of the remembered layout (tests and diagnostics).
std::optional<SavedMainWindowLayout> saved_main_window_layout();
// Empties the remembered layout (tests).
void reset_saved_main_window_layout();

}  // namespace orvalo::managers::meeting
