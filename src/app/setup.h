// The setup step and the window-event handler the shell assembly registers. The setup step runs
// once, on the main thread, after the shell is built and before the Ready run event; the window
// handler receives every event of every window on the main thread.
#pragma once

#include "cli/cli.h"
#include "shell/app.h"

namespace orvalo::app {

// The setup step: logs the launch identity, fits the main window to its screen and shows it
// (then raises it once more 300 ms later). The core's own start-up (settings, accounts,
// managers, tray, listeners, deep links) joins here as it is built. Never fails.
void setup(shell::App& app, const cli::CliArgs& args);

// Close requests hide the window instead of closing it; a theme change is logged; a scale change
// of the main window refits it 250 ms later. Every other event: nothing.
void on_window_event(const shell::Window& window, shell::WindowEvent& event);

}  // namespace orvalo::app
