// Floating-panel services of the desktop shell, beside the window calls of window.h: stacking
// levels, showing without activation, pointer reports, window-manager moves, pointer shapes,
// pointer grabs and the monitors' work areas.
//
//   shell::panel_level(app, "meeting_notch", shell::kPanelLevelPopUpMenu);
//   shell::order_front_regardless(app, "recording_overlay");
//   shell::watch_pointer(app, "meeting_prompt", [](const shell::PointerMotion& m) { ... });
//   for (const auto& m : shell::monitors_with_work_area(app)) ...
//
// The GTK backend implements them on GTK/GDK; with the headless backend a recorder of its own
// (HeadlessPanels, kept in the application's state map) takes them, so tests read what was asked
// and drive pointer reports and grabs by hand.
//
// Threading: every function is safe from any thread; the work is carried out on the main thread
// and the caller waits for it (as with Window calls). Callbacks run on the main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/window.h"

namespace orvalo::shell {

class App;

// Stacking levels of panels, by the other desktop's numbers. The GTK backend maps them to window
// type hints (the status level: notification; the pop-up-menu level: pop-up menu; anything lower:
// utility) and keeps every panel above ordinary windows.
inline constexpr int kPanelLevelFloating = 3;
inline constexpr int kPanelLevelStatus = 25;
inline constexpr int kPanelLevelPopUpMenu = 101;

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  bool operator==(const PhysicalRect&) const = default;
};

// A monitor with its work area (the part not covered by the desktop's panels and docks), both
// physical.
struct MonitorArea {
  Monitor monitor;
  PhysicalRect work_area;
  bool operator==(const MonitorArea&) const = default;
};

// Pointer movement over a panel: logical points from the top-left corner of its content.
struct PointerMotion {
  enum class Kind { Move, Exit };
  Kind kind = Kind::Move;
  double x = 0;
  double y = 0;
};

// What a pointer grab reports: the pointer on the desktop in logical points from its top-left
// corner. Released: the left button went up; Lost: the grab ended otherwise.
struct GrabEvent {
  enum class Kind { Motion, Released, Lost };
  Kind kind = Kind::Motion;
  double x = 0;
  double y = 0;
};

using PointerWatch = std::function<void(const PointerMotion&)>;
using GrabHandler = std::function<void(const GrabEvent&)>;

// What a backend offers for panels; every method runs on the main thread.
class PanelBackend {
 public:
  virtual ~PanelBackend() = default;
  // The level; the window's type follows only while it is not mapped.
  virtual WindowResult<void> set_panel_level(std::string_view label, int level) = 0;
  // Shown on every workspace (true) or only on the current one.
  virtual WindowResult<void> set_sticky(std::string_view label, bool sticky) = 0;
  // Shows the window above the others without focusing it or activating the application.
  virtual WindowResult<void> order_front_regardless(std::string_view label) = 0;
  // Every pointer movement over the window and its leaving go to `watch`; empty: none.
  virtual WindowResult<void> watch_pointer(std::string_view label, PointerWatch watch) = 0;
  // The window manager moves the window with the left button, as if pressed at `at` (logical
  // points from the window's top-left corner).
  virtual WindowResult<void> begin_move_drag(std::string_view label, LogicalPosition at) = 0;
  // The pointer's shape over the window, by its CSS name ("pointer", "default").
  virtual WindowResult<void> set_cursor(std::string_view label, std::string_view name) = 0;
  // Grabs the pointer for the window until ungrab_pointer(); one grab at a time.
  virtual WindowResult<void> grab_pointer(std::string_view label, GrabHandler events) = 0;
  virtual void ungrab_pointer() = 0;
  // The monitors with their work areas, the primary one (the main display) first.
  virtual std::vector<MonitorArea> monitor_areas() = 0;
};

// The application's panel services: the GTK backend itself, or the headless recorder.
PanelBackend& panel_backend(App& app);

// Main-thread wrappers of PanelBackend (see there).
WindowResult<void> set_panel_level(App& app, std::string_view label, int level);
WindowResult<void> set_sticky(App& app, std::string_view label, bool sticky);
WindowResult<void> order_front_regardless(App& app, std::string_view label);
WindowResult<void> watch_pointer(App& app, std::string_view label, PointerWatch watch);
WindowResult<void> begin_move_drag(App& app, std::string_view label, LogicalPosition at);
WindowResult<void> set_cursor(App& app, std::string_view label, std::string_view name);
WindowResult<void> grab_pointer(App& app, std::string_view label, GrabHandler events);
void ungrab_pointer(App& app);
// The monitors with work areas, the primary one first; the primary one alone (nullopt without
// monitors).
std::vector<MonitorArea> monitors_with_work_area(App& app);
std::optional<MonitorArea> primary_monitor_with_work_area(App& app);

// The headless backend's panel recorder. Its calls are "set_panel_level <label> <level>",
// "set_sticky <label> <bool>", "order_front_regardless <label>", "watch_pointer <label> on|off",
// "begin_move_drag <label> <x>,<y>", "set_cursor <label> <name>", "grab_pointer <label>",
// "ungrab_pointer <label>" (also written to ORVALO_HEADLESS_RECORD as "call ..."). The monitors are
// the headless backend's unless a test replaces them here; work areas are the whole monitor unless
// a test sets one.
class HeadlessPanels final : public PanelBackend {
 public:
  explicit HeadlessPanels(App& app) : app_(&app) {}

  std::vector<std::string> calls() const;
  void clear_calls();
  int level(std::string_view label) const;
  std::string cursor(std::string_view label) const;
  std::string grab_holder() const;
  void set_work_area(std::string_view monitor_name, PhysicalRect area);
  // The monitors the panels see (an empty list: none at all).
  void set_monitors(std::vector<Monitor> monitors);
  // A pointer report as the desktop would give it; false without a watch on the window.
  bool pointer_motion(std::string_view label, PointerMotion motion);
  // An event of the current grab; false without a grab.
  bool grab_event(GrabEvent event);

  WindowResult<void> set_panel_level(std::string_view label, int level) override;
  WindowResult<void> set_sticky(std::string_view label, bool sticky) override;
  WindowResult<void> order_front_regardless(std::string_view label) override;
  WindowResult<void> watch_pointer(std::string_view label, PointerWatch watch) override;
  WindowResult<void> begin_move_drag(std::string_view label, LogicalPosition at) override;
  WindowResult<void> set_cursor(std::string_view label, std::string_view name) override;
  WindowResult<void> grab_pointer(std::string_view label, GrabHandler events) override;
  void ungrab_pointer() override;
  std::vector<MonitorArea> monitor_areas() override;

 private:
  WindowResult<void> require(std::string_view label) const;
  void record(std::string call);

  App* app_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, int, std::less<>> levels_;
  std::map<std::string, std::string, std::less<>> cursors_;
  std::map<std::string, PointerWatch, std::less<>> watches_;
  std::map<std::string, PhysicalRect, std::less<>> work_areas_;
  std::optional<std::vector<Monitor>> monitors_;
  std::string grab_label_;
  GrabHandler grab_events_;
};

}  // namespace orvalo::shell
