// X11 reads behind DesktopFocus: the frontmost client window and its properties, the window of a
// process, the window's icon and whether an XInput2 key listener opens. Each call opens its own
// connection to $DISPLAY (through XCB, whose errors come back per request, so no process-wide
// error handler is involved) and closes it before returning; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_focus.h"

namespace orvalo::platform::x11 {

// `_NET_ACTIVE_WINDOW`, else the top-level window holding the input focus.
std::expected<ActiveWindow, std::string> active_window();
// The first window of `_NET_CLIENT_LIST` whose `_NET_WM_PID` is `pid`.
std::optional<ActiveWindow> window_of_pid(std::int32_t pid);
// Every window of `_NET_CLIENT_LIST` whose `_NET_WM_PID` is `pid`, in that list's order.
std::vector<ActiveWindow> windows_of_pid(std::int32_t pid);
// Asks the window manager to activate `window` (a `_NET_ACTIVE_WINDOW` client message to the root,
// as a pager sends it, so focus-stealing rules let it through); the reason when it was not sent.
// The window comes to the front only once the window manager acts on it.
std::expected<void, std::string> activate_window(std::uint64_t window);
// The largest image of `_NET_WM_ICON`.
std::optional<IconPixels> window_icon(std::uint64_t window);
// XInput2 2.2 raw key events selected on the root window (and released again), on `display`
// (empty: $DISPLAY).
bool key_listener_opens(const std::string& display = {});
// Whether a connection to `display` (empty: $DISPLAY) opens; it is closed again at once.
bool display_opens(const std::string& display = {});

}  // namespace orvalo::platform::x11
