// The core initialisation: builds everything long-lived that the rest of the application reaches
// through the shell's shared state, in a fixed order: the six managers (only the audio recording
// manager may fail without stopping start-up), the meeting sweeps, the shared states, leftover
// model-server clean-up, preloads, the first runtime-state write, the signal remote control, the
// tray, start at login and the hidden overlay panels. Runs once, on the main thread, inside the
// setup step. Each step marks itself with mark_startup_step() under the names of kCoreSteps.
//
// The audio recording, model and transcription managers come from CoreFactories: by default the
// real managers (the audio manager on the PulseAudio layer touches no device until a stream
// opens); tests put their own factories in.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "settings/app_settings.h"
#include "shell/app.h"

namespace orvalo::app {

// Registers a built manager in the shared state (run at the registration step, in order).
using Registration = std::function<void(shell::StateMap&)>;
// Builds one manager; the error is the underlying description.
using ManagerFactory = std::function<std::expected<Registration, std::string>(shell::App&)>;

struct CoreFactories {
  ManagerFactory audio;          // failure only warns; the fallback is built with the same factory
  ManagerFactory model;          // "Failed to initialize model manager"
  ManagerFactory transcription;  // "Failed to initialize transcription manager"
};

struct CoreOptions {
  CoreFactories factories;  // empty members: the real managers
  std::function<settings::AppSettings()> settings;  // default: the stored settings
  // The active account's data folder; default: the application data folder's account folder.
  std::function<std::optional<std::filesystem::path>()> account_folder;
  std::function<std::optional<std::filesystem::path>()> app_data_dir;  // default: core::app_support_dir
  std::function<std::optional<std::filesystem::path>()> model_dir;      // default: local_llm::model_dir
  std::function<std::optional<std::filesystem::path>()> runtime_dir;    // default: local_llm::runtime_dir
  std::filesystem::path tray_image;  // default: <resources>/orvalo_tray_black.png
  bool install_signal_channel = true;
  // The start-up language-model warm-ups; defaults: gemma::preload and local_server::warm_up.
  std::function<void()> gemma_preload;
  std::function<void()> local_server_warm_up;
};

// The step names in order, as recorded by mark_startup_step().
inline constexpr const char* kCoreSteps[] = {
    "core:settings",       "core:audio_manager",   "core:model_manager",   "core:transcription_manager",
    "core:history_manager", "core:meeting_sweeps",  "core:meeting_manager", "core:reconnect_hook",
    "core:smart_commands", "core:mcp_manager",     "core:register_states", "core:sidecar_cleanup",
    "core:preloads",       "core:register_speech_states", "core:services_provider", "core:publish_startup",
    "core:signal_control", "core:activation_policy", "core:agent_cli_discovery", "core:tray",
    "core:autostart",      "core:overlay_panels",
};

// Runs every step; a manager, tray or signal-channel failure returns its start-up text
// ("Failed to initialize model manager: ..." etc.) and nothing after it runs.
std::expected<void, std::string> initialize_core(shell::App& app, const CoreOptions& options = {});

// "Failed to get app data dir: {}".
std::string app_data_dir_error(std::string_view failure);

// Writes or removes the XDG autostart entry ($XDG_CONFIG_HOME or ~/.config)/autostart/orvalo.desktop
// for `exec` (its TryExec names `exec`, so a desktop skips it once the program is gone); the error
// names the failing file operation. Only the user's switch calls it: a start leaves the entry as
// the user (or the desktop's start-up tool) left it.
std::expected<void, std::string> sync_autostart_entry(bool enabled, const std::filesystem::path& exec);

// At start: an autostart entry of ours whose program is no longer installed (a moved or removed
// program) starts `exec` instead, every other key of it kept. Returns whether it was changed.
std::expected<bool, std::string> repair_autostart_entry(const std::filesystem::path& exec);

// The reconnect hook: invoked when the network comes back; holds the meeting manager weakly.
// Settable once per process.
void set_reconnect_hook(std::function<void()> hook);
// Runs the hook when set; false when none was set.
bool invoke_reconnect_hook();

}  // namespace orvalo::app
