// The reader panel: while Read Aloud reads, the recording overlay serves as a reading panel. This
// file switches it between the full panel ("reader"), a compact strip ("compact") and the main
// window ("app"), lets the page move it (a window-manager drag) and resize it from a corner (a
// pointer grab with a watchdog on the button), and saves a pinned panel's place and size.
// Events: "reading-view" (the view) to every window, "reading-resize-end" (null) to the overlay.
//
//   overlay::start_reading_corner_resize(app, "SouthEast", 470, 440);   // the page's mouse-down
//   // ... pointer movements resize; the button's release (or the watchdog) ends it and saves
//
// Threading: the functions may be called from any thread; they validate, queue the window work
// for the main thread and return. The two endings of a resize are made exclusive by a
// compare-exchange on READING_RESIZE_GENERATION.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "settings/records.h"

namespace orvalo::shell {
class App;
class Window;
}  // namespace orvalo::shell

namespace orvalo::overlay {

// Each corner resize takes the next value as its ticket; its ending moves it on once more.
inline std::atomic<std::uint64_t> READING_RESIZE_GENERATION{0};

// Errors: "No active Read Aloud panel", "Reading window unavailable", "Unknown reading view", or
// the text of a failing window call.
std::expected<void, std::string> switch_reading_view(shell::App& app, std::string_view view, bool minimize_main);
// x, y: the pointer inside the panel in points from its top-left corner. Errors: "Invalid resize
// corner", "Invalid drag position", a failure to queue the work.
std::expected<void, std::string> start_reading_corner_resize(shell::App& app, std::string_view corner, double x, double y);
// Errors: "Invalid drag position", a failure to queue the work.
std::expected<void, std::string> start_reading_panel_drag(shell::App& app, double x, double y);
// The panel's outer position and inner size in physical pixels, as a saved layout holds them (what
// pinning stores and a pinned panel is placed by); the window call's error text when one fails.
std::expected<settings::ReadingPanelLayout, std::string> reading_panel_frame(const shell::Window& window);
// Stores a pinned panel's outer position and inner size (physical pixels) as the saved layout.
// Errors: "Reading window unavailable", a failing window call.
std::expected<void, std::string> save_reading_panel_layout(shell::App& app);

}  // namespace orvalo::overlay
