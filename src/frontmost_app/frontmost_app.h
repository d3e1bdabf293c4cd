// Which application the user is working in and what its focused element holds, read from the
// desktop (platform::DesktopFocus: X11 windows and AT-SPI). A dictation notes these at its start;
// the paste asks whether the frontmost window is our own; selection capture, Quick Ask, the
// coding-agent runner and the correction tracker read the same operations.
//
//   if (auto app = frontmost_app::detect_frontmost_app()) use(app->name, app->pid);
//   if (auto element = frontmost_app::focused_ui_element())
//     auto value = frontmost_app::ax_string_attribute(*element, platform::kAttrValue);
//   auto selected = frontmost_app::selected_text_via_ax();   // trimmed; none when blank
//
// There are no bundle identifiers on this system: `bundle_id` stays absent, and `name` is the
// window's WM_CLASS class, else the base name of the process's executable. Our own window is the
// one whose _NET_WM_PID is this process.
//
// No operation returns an error: every failure ends in an absent value logged at debug level.
// All functions are safe from any thread; the only state is the set of process ids whose focus
// lookup was retried (guarded by a mutex, only grows) and the desktop in use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "platform/desktop_focus.h"

namespace orvalo::frontmost_app {

inline constexpr std::string_view kOwnBundleId = "com.tesk.orvalo";

// The frontmost application at one moment.
struct FrontmostApp {
  std::string name;                         // WM_CLASS class, else the executable's base name
  std::optional<std::string> bundle_id;     // always absent here
  std::optional<std::string> window_title;  // absent when pid <= 0 or the window has no title
  std::int32_t pid = 0;

  bool operator==(const FrontmostApp&) const = default;
};

// The desktop every operation reads (the real one until a test sets a fake) and the sleeper of
// the focus retries. Passing null restores the real ones.
std::shared_ptr<platform::DesktopFocus> desktop();
void set_desktop(std::shared_ptr<platform::DesktopFocus> desktop, core::Sleeper* sleeper = nullptr);
// Forgets the process ids whose focus lookup was retried (tests only; the set never shrinks
// otherwise).
void reset_wake_pids_for_tests();

// The frontmost application, or none (no frontmost window, or no readable name).
std::optional<FrontmostApp> detect_frontmost_app();
// "com.tesk.orvalo": there is no bundle to ask.
std::string own_bundle_id();
// Whether `app` is this process (its window's _NET_WM_PID is our pid).
bool is_own_app(const FrontmostApp& app);

// The rule for every string read from the platform: none stays none; the bytes up to the first
// NUL are taken; invalid UTF-8 sequences become U+FFFD.
std::optional<std::string> cfstring_to_string(const std::optional<std::string>& raw);
// The element's attribute when it is text (converted as above); none otherwise.
std::optional<std::string> ax_string_attribute(platform::AccessibleElement& element, std::string_view name);

// The focused element of the frontmost application. When there is none, the lookup is retried
// for that application's pid three times, 100 ms apart, once per pid for the life of the process;
// later misses for the same pid return none at once.
std::unique_ptr<platform::AccessibleElement> focused_ui_element();
// Waits the focus retries' 100 ms with the sleeper set above (for readers that retry a field
// whose text could not be read).
void wait_before_focus_retry();
// The focused element's selected text, trimmed of white space; none when nothing or only white
// space is selected.
std::optional<std::string> selected_text_via_ax();

}  // namespace orvalo::frontmost_app
