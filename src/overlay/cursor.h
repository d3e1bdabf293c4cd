// Where the pointer is and which monitor it is on, for placing the panels.
//
// cursor_location asks the shared keyboard synthesiser (text_output::InputSynthState) for the
// pointer: whole pixels from the left and top of the desktop; nullopt while the synthesiser has
// not been created or cannot answer (it waits while another thread holds the synthesiser). monitor_at_cursor gives the first monitor whose rectangle
// holds the pointer (left and top edges included), else the primary monitor, else nullopt.
// Safe from any thread.
#pragma once

#include <optional>

#include "overlay/geometry.h"
#include "shell/panels.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::overlay {

std::optional<Point> cursor_location(shell::App& app);
std::optional<shell::MonitorArea> monitor_at_cursor(shell::App& app);

}  // namespace orvalo::overlay
