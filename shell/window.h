// Windows of the desktop shell: what a window is made from (WindowConfig), the geometry types the
// shell answers in, the events a window reports, and `Window`, a handle by label.
//
// Sizes and positions: Physical* are device pixels; Logical* are points (physical / scale factor
// of the window's monitor). A Window handle holds only its label: every call looks the window up
// again, so a handle to a window that is gone answers "window not found: <label>".
//
// Threading: every Window call may be made from any thread. Off the main thread the call is
// carried out on the main thread and the caller waits for the answer (so never call one from the
// main thread's own jobs while holding a lock the main thread needs).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvalo::shell {

class App;

struct PhysicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct PhysicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

// A screen as the shell reports it: physical position and size, and its scale factor.
struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

enum class WindowKind {
  Normal,  // a regular top-level window (the main window)
  Panel,   // a floating panel that never takes the focus from the frontmost application
};

struct WindowConfig {
  std::string label;
  std::string page = "index.html";  // path in the embedded assets, without the leading "/"
  std::string title;
  WindowKind kind = WindowKind::Normal;
  double width = 800;  // logical
  double height = 600;
  std::optional<LogicalSize> min_size;
  std::optional<LogicalSize> max_size;
  std::optional<LogicalPosition> position;  // none: the system places it
  bool visible = true;
  bool transparent = false;
  bool decorations = true;
  bool resizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;  // take the focus when shown
};

enum class Theme { Light, Dark };
std::string_view theme_name(Theme theme);  // "Light" / "Dark"

// One event of one window. For CloseRequested the handler may call prevent_close(); the shell
// then keeps the window, otherwise it destroys it after the handler returns.
struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Focused, ThemeChanged, ScaleFactorChanged, Resized, Moved };
  Kind kind = Kind::CloseRequested;
  bool focused = false;          // Focused
  Theme theme = Theme::Light;    // ThemeChanged
  double scale_factor = 1.0;     // ScaleFactorChanged
  PhysicalSize size;             // Resized (inner size)
  PhysicalPosition position;     // Moved (outer position)

  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  bool close_prevented_ = false;
};

template <typename T>
using WindowResult = std::expected<T, std::string>;

class Window {
 public:
  Window(App& app, std::string label) : app_(&app), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  App& app() const { return *app_; }

  WindowResult<void> show() const;
  WindowResult<void> hide() const;
  WindowResult<void> set_focus() const;
  WindowResult<void> unminimize() const;
  WindowResult<void> minimize() const;
  // Raises the window above other applications' windows and makes it the key window.
  WindowResult<void> bring_to_front() const;
  WindowResult<bool> is_visible() const;
  WindowResult<bool> is_minimized() const;
  WindowResult<bool> is_maximized() const;
  WindowResult<bool> is_fullscreen() const;
  WindowResult<bool> is_focused() const;
  WindowResult<PhysicalSize> inner_size() const;
  WindowResult<PhysicalSize> outer_size() const;
  WindowResult<PhysicalPosition> outer_position() const;
  WindowResult<double> scale_factor() const;
  // The monitor the window is on; nullopt when it cannot be determined.
  WindowResult<std::optional<Monitor>> current_monitor() const;
  WindowResult<void> set_size(LogicalSize size) const;
  WindowResult<void> set_min_size(std::optional<LogicalSize> size) const;
  WindowResult<void> set_position(LogicalPosition position) const;
  // Enters (true) or leaves (false) the desktop's ordinary full-screen mode.
  WindowResult<void> set_fullscreen(bool fullscreen) const;
  // Destroys the window without a close request.
  WindowResult<void> destroy() const;
  // Sends `event` with the JSON text `payload_json` to this window's page.
  WindowResult<void> emit(std::string_view event, std::string_view payload_json) const;

 private:
  App* app_;
  std::string label_;
};

}  // namespace orvalo::shell
