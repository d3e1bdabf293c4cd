// What the user is working in: the frontmost top-level window (X11: `_NET_ACTIVE_WINDOW`, else
// the input focus, with `_NET_WM_PID`, `WM_CLASS` and the title) and the focused accessible
// element of an application with its text, caret and selection (AT-SPI 2). The core reads these
// through the frontmost_app and text_field_context modules; tests give them a FakeDesktopFocus.
//
//   auto desktop = platform::make_desktop_focus();
//   auto window = desktop->active_window();              // pid, class, title
//   auto element = desktop->focused_element();           // the active application's focus
//   auto value = element ? (*element)->string_attribute(platform::kAttrValue) : ...;
//
// Offsets: AT-SPI counts characters (code points); an element reports its selected range in
// UTF-16 code units, as the callers expect. Strings come back as the platform gave them (they may
// hold a NUL); the callers apply their own string rule.
//
// Threads: every method is safe from any thread. X11 reads open a connection of their own for the
// call; AT-SPI calls are serialised by one process-wide lock and bounded by a messaging timeout
// of 400 ms, so an unresponsive application delays a call by a few tenths of a second at most.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::platform {

// Attribute names an element answers (the names its callers use for the same facts).
inline constexpr std::string_view kAttrValue = "AXValue";                  // the field's text as shown
inline constexpr std::string_view kAttrPlaceholderValue = "AXPlaceholderValue";  // "placeholder-text"
inline constexpr std::string_view kAttrSelectedText = "AXSelectedText";    // the first selection's text
inline constexpr std::string_view kAttrTitle = "AXTitle";                  // the accessible name

struct ActiveWindow {
  std::uint64_t id = 0;                    // the X window
  std::int32_t pid = 0;                    // _NET_WM_PID; 0 when the window names none
  std::optional<std::string> wm_class;     // WM_CLASS, class part ("Gedit")
  std::optional<std::string> wm_instance;  // WM_CLASS, instance part ("gedit")
  std::optional<std::string> title;        // _NET_WM_NAME, else WM_NAME

  bool operator==(const ActiveWindow&) const = default;
};

// A selection (or the caret when length is 0), in UTF-16 code units from the text's start.
struct TextRange {
  std::int64_t location = 0;
  std::int64_t length = 0;

  bool operator==(const TextRange&) const = default;
};

// ARGB pixels, one 32-bit word per pixel (alpha in the top byte), rows top to bottom.
struct IconPixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;
};

class AccessibleElement {
 public:
  virtual ~AccessibleElement() = default;
  // Bounds the calls on this element (AT-SPI has one timeout for all calls; the lowest set wins).
  virtual void set_messaging_timeout(std::chrono::milliseconds timeout) = 0;
  // The attribute's text; nullopt when the element has no such attribute or it is not text. An
  // empty field that shows its placeholder reports the placeholder as its value, as it is shown.
  virtual std::optional<std::string> string_attribute(std::string_view name) = 0;
  // The selection's start and length, or the caret with length 0; nullopt without a text
  // interface or when the caret cannot be read.
  virtual std::optional<TextRange> selected_text_range() = 0;
  // The owning process; nullopt when it cannot be read.
  virtual std::optional<std::int32_t> pid() = 0;
};

class DesktopFocus {
 public:
  virtual ~DesktopFocus() = default;
  // The frontmost top-level window; the reason when there is none (no display, nothing active).
  virtual std::expected<ActiveWindow, std::string> active_window() = 0;
  // A mapped top-level window (from the window manager's client list) of `pid`.
  virtual std::optional<ActiveWindow> window_of_pid(std::int32_t pid) = 0;
  // The focused element of the application that owns the frontmost window; the reason otherwise.
  virtual std::expected<std::unique_ptr<AccessibleElement>, std::string> focused_element() = 0;
  // The focused element of the application running as `pid`.
  virtual std::expected<std::unique_ptr<AccessibleElement>, std::string> focused_element_of(std::int32_t pid) = 0;
  // The largest image of the window's `_NET_WM_ICON`.
  virtual std::optional<IconPixels> window_icon(std::uint64_t window) = 0;
  // The base name of /proc/<pid>/exe (not `comm`, which is cut at 15 bytes).
  virtual std::optional<std::string> executable_name(std::int32_t pid) = 0;
  // Whether the accessibility bus answers a call.
  virtual bool accessibility_bus_answers() = 0;
  // Whether a key listener (XInput2 2.2 raw key events on the root window) can be opened; the
  // listener is closed again at once.
  virtual bool key_listener_opens() = 0;
};

// The X11 + AT-SPI implementation (DISPLAY and the session bus from the environment).
std::shared_ptr<DesktopFocus> make_desktop_focus();

}  // namespace orvalo::platform
