// Command bodies of the permission guide: the four settings-pane commands (each address handed to
// the platform opener as one argument), the permission states, the coding-agent disk prompt's
// dismissal, the accessibility check, reset and reveal, and the accessibility diagnostic.
//
// Seams: the opener is the platform::Opener in the state map (else xdg-open); the executable's
// path, the program runner (sqlite3, tccutil) and the database check come from a
// PermissionProbes record in the state map when one is registered (tests), else the real ones;
// the local calendar's authorization from the LocalCalendarAccess record start-up registers (over
// local_calendar::shared_store()), else "not_determined". open_local_calendar_settings creates the
// application's calendars/ folder (0700) and shows it: this system has no calendar permission to
// change, the folder is where calendar files are read from.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "accessibility_diagnostic/diagnostic.h"

namespace orvalo::platform {
class LocalCalendarStore;
}

namespace orvalo::commands {

class CommandBodies;
struct CommandContext;

inline constexpr std::string_view kDevelopmentExecutable =
    "This is a development executable. Remove and re-add this copy in Accessibility settings; resetting the "
    "installed app will not repair its grant.";

struct SettingsPane {
  std::string_view address;
  std::string_view error_format;  // "{}" is the start failure
};
inline constexpr SettingsPane kAutomationPane{"x-apple.systempreferences:com.apple.preference.security?Privacy_Automation",
                                              "Failed to open Automation settings: {}"};
inline constexpr SettingsPane kDateTimePane{"x-apple.systempreferences:com.apple.Date-Time-Settings.extension",
                                            "Failed to open Date & Time settings: {}"};
inline constexpr SettingsPane kCalendarsPane{"x-apple.systempreferences:com.apple.preference.security?Privacy_Calendars",
                                             "Failed to open Calendars settings: {}"};
inline constexpr SettingsPane kFullDiskAccessPane{
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles",
    "Failed to open Full Disk Access settings: {}"};

// Overrides for the executable's path, programs and the permission database (tests).
struct PermissionProbes {
  accessibility_diagnostic::DiagnosticDeps diagnostic;
};

// The computer's calendar authorization for events, as its number (0 not determined, 1
// restricted, 2 denied, 3 authorized, 4 write only), and the request that may prompt the user.
struct LocalCalendarAccess {
  std::function<int()> status;
  std::function<int()> request;
};
// "not_determined", "denied", "granted", "write_only"; any other number "denied".
std::string calendar_status_value(int status);
// The access record over a calendar store (its status, and the request with its minute's wait).
LocalCalendarAccess local_calendar_access(std::shared_ptr<platform::LocalCalendarStore> store);
// Creates calendars/ (0700) in the application data folder and opens it; "Failed to open
// Calendars settings: {}" when that fails.
std::expected<void, std::string> open_local_calendar_folder(CommandContext& ctx);

std::expected<void, std::string> open_settings_pane(CommandContext& ctx, const SettingsPane& pane);
void dismiss_agent_disk_prompt();
std::expected<void, std::string> reset_accessibility_cache(const accessibility_diagnostic::DiagnosticDeps& deps);
std::expected<void, std::string> reveal_permission_target(CommandContext& ctx,
                                                          const accessibility_diagnostic::DiagnosticDeps& deps);

void register_permission_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
