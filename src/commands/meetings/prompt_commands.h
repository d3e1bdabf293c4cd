// The meeting side of the interface that lives in the command layer: the main window's three
// meeting switches, the per-application opt-out of call detection, and what the meeting prompt
// panel and its callers ask of the core (showing and hiding it, its data, its height, its cursor,
// the main window, the meeting application of a detected call, a line in the log).
//
// Every command answers at once: window work is posted to the main thread and not awaited (show
// and hide are task rows and run on the blocking pool, the others on the main thread). Settings
// changes are one read-change-write under the store's update lock.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "overlay/types.h"

namespace orvalo::commands {

class CommandBodies;
struct CommandContext;

// Starts the installed application `app_name` names (the launcher in the state map, else GIO's).
// A refused name or a failed start: "Failed to open {name}: {reason}". No matching application:
// a warning and null.
std::expected<void, std::string> open_meeting_app(CommandContext& ctx, std::string app_name);
void change_meetings_enabled_setting(bool enabled);
void change_meetings_detect_apps_setting(bool enabled);
void change_meetings_auto_file_setting(bool enabled);
// Stores and shows the prompt (overlay::show_meeting_prompt); a `data` the record refuses is the
// argument error and changes nothing. Without an application (a dispatcher made without one)
// nothing happens.
void show_meeting_prompt(CommandContext& ctx, overlay::MeetingPromptData data);
// Empties the active prompt and hides the prompt (overlay::hide_meeting_prompt).
void hide_meeting_prompt(CommandContext& ctx);
std::optional<overlay::MeetingPromptData> get_active_meeting_prompt();
// Appends `slug` to meetings_detect_disabled_apps unless an entry equal byte for byte exists
// (then nothing is written).
void disable_meeting_app_detection(std::string slug);
// Removes every entry equal to the slug from meetings_detect_disabled_apps (nothing written when none).
void enable_meeting_app_detection(std::string slug);
// Resizes the "meeting_prompt" window to 400 x the height clamped to 112..320; nothing without it.
void set_meeting_prompt_height(CommandContext& ctx, double height);
void focus_main_window(CommandContext& ctx);
// Logs "bridge: {message}" at info level, control characters escaped so one call is one line.
void log_bridge(std::string message);
void set_prompt_cursor(CommandContext& ctx, bool pointer);

// `text` with every control character written as an escape: "\n", "\r", "\t", else "\u00XX".
std::string escape_control_characters(std::string_view text);

void register_meeting_prompt_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
