// The pointer's buttons as the X server sees them (a QueryPointer request), for loops that must
// notice a button release that never reached the application's windows. One XCB connection to
// $DISPLAY, opened on first use and kept; safe from any thread.
#pragma once

#include <optional>

namespace orvalo::platform {

// Whether the left button is down now; nullopt when there is no display.
std::optional<bool> left_button_down();

}  // namespace orvalo::platform
