// The reading panel's commands (the recording overlay serving as the panel that shows the text
// being read) and the Read Aloud preferences of the settings page:
//
//   close_reading_overlay                      -> null   stop, cancel an agent run, panel closed
//   set_reading_view {view, minimizeMain}      -> null | "No active Read Aloud panel" | ...
//   start_reading_panel_drag {x, y}            -> null | "Invalid drag position"
//   start_reading_corner_resize {corner, x, y} -> null | "Invalid resize corner" | ...
//   reading_panel_pointer                      -> [x, y] in points inside the panel | null
//   set_reading_panel_pinned {pinned}          -> null | "Reading window unavailable" | window error
//   save_reading_panel_layout                  -> null | "Reading window unavailable" | window error
//   set_reading_panel_font_size {size}         -> null   read_aloud_font_size, clamped to 12 .. 24
//   change_read_aloud_{show_text, focus_mode, speed, banner_dismissed}_setting, change_dismissed_intros_setting
//
// Geometry is the overlay module's (overlay/reader.h); these bodies decide what is stored and when.
// Every settings change is one read-change-write of the store. Window reads happen on the calling
// thread; drags, resizes and view switches are queued for the main thread.
#pragma once

#include <utility>
#include <optional>

namespace orvalo::shell {
class App;
}

namespace orvalo::commands {

class CommandBodies;

// The pointer inside the panel in logical points from its top-left corner; null when the window,
// the pointer or a frame value cannot be read, or the pointer is outside (right and bottom edges
// are outside).
std::optional<std::pair<double, double>> reading_panel_pointer(shell::App& app);

void register_reading_panel_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
