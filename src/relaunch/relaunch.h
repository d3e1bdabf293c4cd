// Restarting the running application: leave the show marker, start the relaunch waiter
// (waiter.h) detached with our pid and the options to carry over, then quit. The waiter reopens
// the application once this process has gone.
//
//   app.manage<commands::Relauncher>(std::make_shared<relaunch::AppRelauncher>(app));  // setup step
//   relaunch_via_waiter(app, {"--account", "2"});                                     // account switch
//
// Safe from any thread that holds the application handle; the exit is posted to the main thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "cli/cli.h"
#include "commands/app_commands.h"
#include "shell/app.h"

namespace orvalo::relaunch {

inline constexpr const char* kShowMarkerName = "relaunch-show-window";

// <application data>/relaunch-show-window, or nullopt when that folder cannot be resolved.
std::optional<std::filesystem::path> show_marker_path();

// The waiter's arguments after the executable: --relaunch-after, `pid`, --no-tray / --debug from
// `args` when set, then `extra`.
std::vector<std::string> waiter_arguments(pid_t pid, const cli::CliArgs* args, const std::vector<std::string>& extra);

struct RelaunchSeams {
  std::function<std::expected<std::filesystem::path, std::string>()> executable;  // default: locate_executable
  std::function<std::expected<pid_t, std::string>(const std::filesystem::path&, const std::vector<std::string>&)>
      spawn;  // default: spawn_detached
};

// Leaves the marker, starts the waiter and asks the shell to exit with 0. On failure the marker
// is removed again and the error text returned; the application keeps running.
std::expected<void, std::string> relaunch_via_waiter(shell::App& app, const std::vector<std::string>& extra,
                                                     const RelaunchSeams& seams = {});

// The Relauncher behind the relaunch_app command.
class AppRelauncher final : public commands::Relauncher {
 public:
  explicit AppRelauncher(shell::App& app, RelaunchSeams seams = {}) : app_(app), seams_(std::move(seams)) {}
  // A dictation recording of the registered audio recording manager, or a meeting being recorded
  // per the published runtime state.
  bool recording() override;
  std::expected<void, std::string> relaunch_via_waiter(std::vector<std::string> extra_args) override;
  void cancel_current_operation() override;

 private:
  shell::App& app_;
  RelaunchSeams seams_;
};

}  // namespace orvalo::relaunch
