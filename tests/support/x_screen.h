// What desktop tests look at on the screen of an X server and how they point at it: a viewable
// window found by its title and size (through the whole tree, since the window manager reparents
// windows), XTest pointer moves and clicks, and the regions of one colour inside a rectangle of
// the screen (a page's buttons, located by their background), and what a client put on the
// top-level windows the window manager manages (process, title, class, icons). Xlib is not
// included here, so the header can come before any other.
//
//   Display* d = XOpenDisplay(nullptr);
//   auto panel = testing::find_viewable_window(d, "Recording", 480, 580);
//   auto buttons = testing::colour_regions(d, *panel, 0x2563eb, 8, 200);   // left to right
//   testing::click_at(d, buttons[1].x + buttons[1].width / 2, buttons[1].y + buttons[1].height / 2);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace orvalo::testing {

// A rectangle in root-window coordinates; `window` is the X window it was found as (0 for a region).
struct ScreenRect {
  unsigned long window = 0;
  int x = 0, y = 0, width = 0, height = 0;
};

std::optional<ScreenRect> find_viewable_window(_XDisplay* display, const std::string& title, int width, int height);

void move_pointer(_XDisplay* display, int x, int y);
// Moves the pointer to (x, y), then presses and releases the first button there.
void click_at(_XDisplay* display, int x, int y);

// The 4-connected regions of pixels within `tolerance` (per channel) of `rgb` (0xRRGGBB) inside
// `area`, of at least `min_pixels` pixels each, as their bounding boxes sorted left to right (then
// top to bottom).
std::vector<ScreenRect> colour_regions(_XDisplay* display, const ScreenRect& area, std::uint32_t rgb, int tolerance,
                                       int min_pixels);

// One picture of a window's _NET_WM_ICON: its size and its pixels row by row, 0xAARRGGBB.
struct WindowIcon {
  int width = 0, height = 0;
  std::vector<std::uint32_t> argb;
};

// A top-level window of the window manager's client list (_NET_CLIENT_LIST of the root).
struct ClientWindow {
  unsigned long window = 0;
  long pid = 0;                      // _NET_WM_PID; 0 when unset
  std::string title;                 // _NET_WM_NAME, else WM_NAME
  std::string res_name, res_class;   // WM_CLASS
  std::vector<WindowIcon> icons;     // _NET_WM_ICON, in its order; a malformed list ends where it breaks
};

// Every window of the client list, with what its client set on it; empty without a window manager.
std::vector<ClientWindow> client_windows(_XDisplay* display);

}  // namespace orvalo::testing
