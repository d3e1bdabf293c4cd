// The setup step and the window-event handler the shell assembly registers. The setup step runs
// once, on the main thread, after the shell is built and before the Ready run event; the window
// handler receives every event of every window on the main thread.
//
// Setup order: launch identity; account folders (accounts.lock held around the accounts bootstrap
// with --account; a failure is logged as "Account bootstrap failed: {}" and start-up goes on);
// speech cache folder; settings and the file-log level; the deployment file's download addresses
// and digests (cloud_auth::load_deployment); the dictation coordinator thread; the
// core initialisation; voice warm-up; the meeting application detection; the start-up deep links;
// the three loopback listeners as tasks; tray visibility for --no-tray; fitting the main window;
// showing it unless the start is hidden. Each step marks itself with mark_startup_step()
// ("setup:...").
#pragma once

#include <functional>

#include "app/core_init.h"
#include "cli/cli.h"
#include "settings/app_settings.h"
#include "shell/app.h"

namespace orvalo::app {

// Everything the setup step takes from outside; defaults are the real services.
struct SetupOptions {
  CoreOptions core;
  std::function<bool()> reopened_by_relaunch;  // default: app::reopened_by_relaunch
};

// The setup step. Never fails, except that a failure of the core initialisation stops start-up
// through the panic hook with its text.
void setup(shell::App& app, const cli::CliArgs& args, const SetupOptions& options = {});

// The hidden-start rule: a hidden start is requested by the settings or the command line; only
// then is `reopened` asked (a fresh relaunch marker withdraws the request); the start is hidden
// when the request stands, the tray icon is shown and --no-tray is absent.
bool start_is_hidden(bool settings_start_hidden, bool show_tray_icon, const cli::CliArgs& args,
                     const std::function<bool()>& reopened);

// Whether the first run is still ahead: no speech model is installed and the first run was not
// finished. Start-up then shows the main window even when a hidden start was asked for. False
// when the model manager is not there (nothing is known about the models).
bool first_run_pending(shell::App& app, const settings::AppSettings& settings);

// Close requests are always refused: the window hides, or while a meeting records it stays and
// the meeting is stopped on a thread of its own. A theme change resets the tray icon; a scale
// change of the main window refits it 250 ms later. Every other event: nothing.
void on_window_event(const shell::Window& window, shell::WindowEvent& event);

}  // namespace orvalo::app
