// Second launch as a remote control: the running instance receives a second process's arguments
// through the hand-off socket (single_instance.h) and acts on the first flag of a fixed
// precedence list; without a flag it brings the main window forward.
//
//   order  flag                       action
//   1      --start-transcription      input {"transcribe", "CLI", pressed, push-to-talk}
//   2      --stop-transcription       input {"transcribe", "CLI", released, push-to-talk}
//   3      --toggle-transcription     input {"transcribe", "CLI", pressed, not push-to-talk}
//   4      --quick-ask                when agent_enabled and experimental_enabled:
//                                     input {"quick_ask", "CLI", pressed, push-to-talk}
//   5      --read-aloud               the read-aloud shortcut action's start
//   6      --cancel                   cancel the current operation
//   7      --toggle-meeting-pause     pause / resume the running meeting recording
//   8      --open-fullscreen          show the main window (full screen when the shell can)
//   9      --copy-last                the newest history entry's text to the clipboard
//   10     "orvalo://auth/callback"*  auth-callback to the main window, then show it
//   -      none                       show the main window
//
// What the flags reach is registered by the setup step as one `SecondLaunchTargets` in the
// shell's state map (register_second_launch_targets, once the coordinator and the history manager
// are registered); a target left empty (its manager not built yet) makes its flag do nothing,
// except the coordinator, whose absence logs "TranscriptionCoordinator not initialized". A second
// launch that arrives before the registration finds no targets at all. Start-up:
//
//   start_second_launch_services(app, args);       // shell assembly, first: hand-off server, ...
//   ...                                            // setup: coordinator, core initialisation
//   register_second_launch_targets(app, load_settings);
//
// Runs on the server's thread, one hand-off at a time; window work is posted by the shell.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "settings/app_settings.h"
#include "shell/app.h"

namespace orvalo::app {

inline constexpr const char* kSignalTarget = "orvalo_app_lib::signal_handle";
inline constexpr const char* kCliHotkey = "CLI";

struct CoordinatorInput {
  std::string binding_id;
  std::string hotkey;
  bool pressed = false;
  bool push_to_talk = false;
  bool operator==(const CoordinatorInput&) const = default;
};

struct SecondLaunchTargets {
  std::function<void(CoordinatorInput)> coordinator_input;
  std::function<settings::AppSettings()> settings;
  // The history database file, when the history manager is registered.
  std::function<std::optional<std::filesystem::path>()> history_database;
  std::function<void()> read_aloud;
  std::function<void()> cancel;
  std::function<void()> toggle_meeting_pause;
};

// The newest history entry's text (polished when present, else raw) over a fresh connection;
// nullopt when there is no entry; the database's error text on failure.
std::expected<std::optional<std::string>, std::string> latest_history_text(const std::filesystem::path& db);

// Registers the targets of the running application: the registered coordinator's input and a
// cancel that sends it Cancel, `settings` for the --quick-ask gate, the registered history
// manager's database file, the meeting manager's pause toggle, and a read-aloud that starts the
// `read_aloud` binding's action with the shortcut "CLI" (a key press's toggle). A second
// registration is ignored (the state map keeps the first).
void register_second_launch_targets(shell::App& app, std::function<settings::AppSettings()> settings);

// The single-instance server's callback; every outcome is logged.
void handle_second_launch(shell::App& app, std::vector<std::string> args, std::string cwd);

// Starts the hand-off server at core::handoff_socket_path() with handle_second_launch and keeps
// it in the state map. AnotherInstance: a running instance answers at the socket; StillQuitting:
// an instance is quitting and did not go within kStartLockWait; NotStarted: any other failure
// (logged; the application runs without the hand-off).
enum class SingleInstanceStart { Listening, AnotherInstance, StillQuitting, NotStarted };

// What a launch prints (standard error) and logs when an instance that is still quitting kept it
// from starting; it then ends with kStillQuittingStatus.
inline constexpr std::string_view kStillQuittingMessage =
    "Orvalo is still quitting; start it again once it has closed";
inline constexpr int kStillQuittingStatus = 1;

// The start of the exit: the hand-off server takes no more second launches (a launch from now
// on waits for this process to go, then starts).
void stop_second_launches(shell::App& app);
SingleInstanceStart start_single_instance_server(shell::App& app);

// Hands `args.command_line` to the instance listening at the hand-off socket: 0 when it took
// them, 1 when it did not (logged).
int hand_off_to_other_instance(const cli::CliArgs& args);

// What the shell assembly calls first in its setup hook: the test route when its variable is set
// (test_hook.h), the hand-off server, the URL-scheme desktop entry and the Relauncher behind
// relaunch_app (the setup step handles the link that launched the application). When another
// instance already listens, the arguments are handed to it and the process ends (0 once taken);
// when one is still quitting, kStillQuittingMessage and kStillQuittingStatus.
void start_second_launch_services(shell::App& app, const cli::CliArgs& args);

}  // namespace orvalo::app
