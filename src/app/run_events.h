// Run events and exit clean-up. At exit the application removes what it published for other
// processes (runtime-state file, its own agent-bridge file) and stops what it started outside
// itself (on-device model, server pid file); a reopen shows the main window. Also the relaunch
// show marker, through which a relaunch asks the next start to show its window.
//
// Run events arrive on the main thread; reopened_by_relaunch() is computed once per process.
#pragma once

#include <filesystem>
#include <optional>

#include "core/clock.h"
#include "shell/app.h"

namespace orvalo::app {

inline constexpr const char* kRelaunchMarkerName = "relaunch-show-window";

// Exit: every step of exit_cleanup(); Reopen: the main window leaves the meeting sidebar (without
// being shown by that step), then show_main_window(); others: nothing.
void on_run_event(shell::App& app, shell::RunEvent& event);

// The exit clean-up, in order, each step running whatever the earlier ones did: runtime-state
// file and in-memory record; agent_bridge.json when it carries this run's token; unload of the
// on-device model; sidecar.pid in the model folder.
void exit_cleanup();

// The application data folder joined with "relaunch-show-window"; nullopt (with a warning) when
// the folder is unknown.
std::optional<std::filesystem::path> relaunch_marker_path();

// The marker rule for one look at the disk: consumes the marker and answers whether it was at most
// 120 s old (or dated in the future) by `clock`.
bool check_relaunch_marker(const core::Clock& clock);

// True when this start was asked to show its window by a recent relaunch; computed on the first
// call (with the system clock) and kept.
bool reopened_by_relaunch();

}  // namespace orvalo::app
