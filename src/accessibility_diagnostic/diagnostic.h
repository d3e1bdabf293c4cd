// The accessibility-permission diagnostics the permission commands show: where the running
// executable lives, which entries of the system's permission database concern this application,
// a fixed troubleshooting guide, and whether reading other applications' fields works.
//
// This system has no application bundles and no permission database: current_bundle_path is the
// executable itself unless one of its folders ends in ".app"; the database is read only when its
// file exists (so a missing one gives the two fallback lines without running anything);
// has_full_disk_access is true, as nothing guards such folders here; the accessibility check is
// true when the accessibility bus answers, else when an XInput2 key listener opens.
//
// Pure functions of their inputs apart from the seams in DiagnosticDeps; safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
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
    "If you've reinstalled this app and accessibility permissions aren't working, check if an old version is still "
    "in the accessibility list below.";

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

// The guide's lines for `bundle_path` and the old entries found.
std::vector<std::string> troubleshooting_steps(const std::string& bundle_path, const std::vector<std::string>& old_entries);

struct DiagnosticDeps {
  std::function<std::expected<std::string, std::string>()> bundle_path = [] { return current_bundle_path(); };
  core::ProgramRunner run = core::run_program;
  std::function<bool(const std::filesystem::path&)> database_exists = [](const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
  };
};

// The diagnostic record; the bundle-path error is the only failure.
std::expected<AccessibilityDiagnostic, std::string> build_accessibility_diagnostic(const DiagnosticDeps& deps = {});

}  // namespace orvalo::accessibility_diagnostic
