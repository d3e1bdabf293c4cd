#include "managers/meeting/sidebar.h"

#include <algorithm>
#include <mutex>

#include "main_window/main_window.h"
#include "overlay/cursor.h"
#include "shell/window_ops.h"

namespace orvalo::managers::meeting {
namespace {

std::mutex g_layout_mutex;
std::optional<SavedMainWindowLayout> g_layout;

bool layout_held() {
  std::lock_guard lock(g_layout_mutex);
  return g_layout.has_value();
}

// Reads the window's layout; nullopt unless both its position and its size could be read. A
// failed maximized query counts as not maximized.
std::optional<SavedMainWindowLayout> read_layout(const shell::Window& window) {
  auto maximized = window.is_maximized();
  auto position = window.outer_position();
  auto size = window.inner_size();
  if (!position || !size) return std::nullopt;
  return SavedMainWindowLayout{*position, *size, maximized.value_or(false)};
}

}  // namespace

SidebarGeometry sidebar_geometry(const shell::Monitor& monitor, shell::LogicalSize frame_insets) {
  const double s = monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
  const double mx = monitor.position.x / s, my = monitor.position.y / s;
  const double mw = monitor.size.width / s, mh = monitor.size.height / s;
  const double width = std::max(mw / 3, kSidebarMinWidth);
  const double height = mh - frame_insets.height;
  return {{width, height}, {mx + mw - width, my}};
}

void show_meeting_sidebar(shell::App& app) {
  auto window = app.get_window(main_window::kMainWindowLabel);
  if (!window) return;
  // The window is asked outside the lock (a window call waits for the main thread, which may be
  // asking the probe), then stored only if no layout arrived meanwhile.
  if (!layout_held()) {
    if (auto layout = read_layout(*window)) {
      std::lock_guard lock(g_layout_mutex);
      if (!g_layout) g_layout = *layout;
    }
  }
  auto area = overlay::monitor_at_cursor(app);
  if (!area) return;
  const auto* monitor = &area->monitor;
  const double s = monitor->scale_factor > 0 ? monitor->scale_factor : 1.0;
  const auto geometry = sidebar_geometry(*monitor, main_window::window_frame_insets(*window, s));
  (void)shell::unmaximize(*window);
  (void)window->set_min_size(shell::LogicalSize{kSidebarMinWidth, kSidebarMinHeight});
  (void)window->set_size(geometry.size);
  (void)window->set_position(geometry.position);
  main_window::emit_bool_to_main(app, "meeting-sidebar", true);
  main_window::show_main_window(app);
}

void restore_main_window_from_sidebar(shell::App& app, bool show) {
  auto window = app.get_window(main_window::kMainWindowLabel);
  if (!window) return;
  std::optional<SavedMainWindowLayout> layout;
  {
    std::lock_guard lock(g_layout_mutex);
    layout.swap(g_layout);
  }
  std::optional<shell::PhysicalSize> restored;
  if (layout) {
    // The remembered geometry is physical; the window takes points at its current scale.
    const double scale = window->scale_factor().value_or(1.0);
    const double s = scale > 0 ? scale : 1.0;
    (void)window->set_min_size(kRestoredMinSize);
    (void)window->set_size(shell::LogicalSize{layout->size.width / s, layout->size.height / s});
    (void)window->set_position(shell::LogicalPosition{layout->position.x / s, layout->position.y / s});
    if (layout->maximized) (void)shell::maximize(*window);
    restored = layout->size;
  }
  // Fitted from the size just given: read back, it can still be the sidebar's column.
  main_window::fit_main_window_to_monitor(app, restored);
  main_window::emit_bool_to_main(app, "meeting-sidebar", false);
  if (show) main_window::show_main_window(app);
}

bool meeting_sidebar_layout_pending() { return layout_held(); }

std::optional<SavedMainWindowLayout> saved_main_window_layout() {
  std::lock_guard lock(g_layout_mutex);
  return g_layout;
}

void reset_saved_main_window_layout() {
  std::lock_guard lock(g_layout_mutex);
  g_layout.reset();
}

}  // namespace orvalo::managers::meeting
