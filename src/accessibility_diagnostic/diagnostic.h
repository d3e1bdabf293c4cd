// The accessibility-permission diagnostics the permission commands show: where the running
// executable lives, which entries of the system's permission database concern this application,
// a fixed troubleshooting guide, and whether reading other applications' fields works.
//
// This system has no application bundles and no permission database: current_bundle_path is the
// executable itself unless one of its folders ends in ".app"; has_full_disk_access is true, as
// nothing guards such folders here; the accessibility check is true when the accessibility bus
// answers, else when an XInput2 key listener opens. The diagnostic record reports what the
// application needs here instead of permission-list entries: the accessibility bus and its
// registry (other applications' fields), an X11 display, XWayland under a Wayland session (key
// grabs, typing, windows), and the XInput 2.2 key listener of the own keyboard hook; its steps
// are the ones that fix what is missing on a Linux desktop.
//
// Pure functions of their inputs apart from the seams in DiagnosticDeps; safe from any thread.
#pragma once

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accessibility_diagnostic/types.h"
#include "core/program.h"
#include "platform/desktop_focus.h"

namespace orvalo::accessibility_diagnostic {

inline constexpr std::string_view kTccDatabase = "/Library/Application Support/com.apple.TCC/TCC.db";
inline constexpr std::string_view kTccQuery =
    "SELECT client, auth_value FROM access WHERE service = 'kTCCServiceAccessibility';";
inline constexpr std::string_view kFallbackUnreadable =
    "[Could not read TCC database — Full Disk Access may be required]";
inline constexpr std::string_view kFallbackManual =
    "To check manually: System Settings > Privacy & Security > Accessibility";
inline constexpr std::string_view kPlatformNote =
    "Linux has no accessibility permission to grant: Orvalo reads other applications' text fields over the "
    "desktop's accessibility bus (AT-SPI) and takes its shortcuts and types through the X server (XWayland under "
    "Wayland). The checks below say which of these work.";

// The first ancestor of `executable` (default: /proc/self/exe) whose name ends in ".app", else the
// executable; "Failed to get executable path: {}" when it cannot be found.
std::expected<std::string, std::string> current_bundle_path(
    const std::optional<std::filesystem::path>& executable = std::nullopt);

// True: no folder here needs a grant to be read.
bool has_full_disk_access();

// The lines of the permission database's output that name this application ("orvalo", "nimbo" or
// "tesk" in any case), as "client (allowed|denied|unknown)"; a kept line without '|' unchanged.
std::vector<std::string> app_tcc_entries(std::string_view output);

// Whether other applications' focused fields can be read (see the top of this file).
bool check_accessibility_with_fallback(platform::DesktopFocus& desktop);

// What the desktop offers the application, as the diagnostic reads it.
struct DesktopChecks {
  bool accessibility_bus = false;             // the AT-SPI bus and its registry answer
  std::optional<std::string> display;         // $DISPLAY, when set
  bool display_opens = false;                 // a connection to it opens
  std::optional<std::string> wayland_display; // $WAYLAND_DISPLAY, when set (a Wayland session)
  bool key_listener = false;                  // the own keyboard hook's XInput 2.2 listener opens
};

// One line per check ("Accessibility bus (AT-SPI): answers", ...), in the order above.
std::vector<std::string> check_lines(const DesktopChecks& checks);

// The guide's lines for `bundle_path`: what to do about each failing check, then how to restart.
std::vector<std::string> troubleshooting_steps(const std::string& bundle_path, const DesktopChecks& checks);

struct DiagnosticDeps {
  std::function<std::expected<std::string, std::string>()> bundle_path = [] { return current_bundle_path(); };
  core::ProgramRunner run = core::run_program;
  std::function<bool(const std::filesystem::path&)> database_exists = [](const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
  };
  // The desktop's answers; nullptr (no desktop reader) checks the X display and the key listener
  // directly and counts the bus as silent.
  std::shared_ptr<platform::DesktopFocus> desktop;
  std::function<std::optional<std::string>(const char*)> environment = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
  };
  std::function<bool(const std::string&)> display_opens;  // default: platform::x11::display_opens
};

// What the desktop offers, read through `deps`.
DesktopChecks run_desktop_checks(const DiagnosticDeps& deps);

// The diagnostic record; the bundle-path error is the only failure.
std::expected<AccessibilityDiagnostic, std::string> build_accessibility_diagnostic(const DiagnosticDeps& deps = {});

}  // namespace orvalo::accessibility_diagnostic
