// Command bodies of application-level actions: the smart-commands model answers, MCP server
// discovery from the Claude Desktop configuration, the log level, the log and data folders (shown
// through the platform opener), the default settings, the update check request, the remote status
// check, the package-manager hint and the relaunch request.
//
// The opener: a body that opens a folder uses the `platform::Opener` in the state map when one is
// registered (tests register a fake) and otherwise `xdg-open`; start-up need not register one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.h"
#include "kill_switch/status_check.h"
#include "mcp_clients/registration.h"
#include "settings/app_settings.h"
#include "settings/enums.h"
#include "settings/records.h"

namespace orvalo::platform {
class Opener;
}

namespace orvalo::commands {

class CommandBodies;
struct CommandContext;

// The opener registered in the state map, else the desktop's own (xdg-open).
std::shared_ptr<platform::Opener> opener_for(CommandContext& ctx);

struct SmartCommandsModelInfo {
  bool is_downloaded = false;
  bool is_loaded = false;
  bool is_downloading = false;
  std::uint64_t size_mb = 290;
};
ORVALO_RECORD(SmartCommandsModelInfo, " Model status info for the frontend", ORVALO_FIELD(is_downloaded),
              ORVALO_FIELD(is_loaded), ORVALO_FIELD(is_downloading), ORVALO_FIELD(size_mb));

// How the application restarts itself: the relaunch waiter (start-up registers the real one).
class Relauncher {
 public:
  virtual ~Relauncher() = default;
  // Whether a dictation or a meeting is being recorded right now.
  virtual bool recording() = 0;
  // Starts the waiter with `extra_args` and quits; the error text when the waiter did not start.
  virtual std::expected<void, std::string> relaunch_via_waiter(std::vector<std::string> extra_args) = 0;
  // Cancels whatever the user is doing before the process is replaced (default: nothing runs).
  virtual void cancel_current_operation() {}
};

inline constexpr const char* kRelaunchWhileRecording = "Orvalo is recording. Stop it first, then relaunch.";
inline constexpr const char* kSmartCommandsMissing = "Smart commands manager not initialized";
inline constexpr const char* kSmartCommandsComingSoon = "Smart commands coming soon";

SmartCommandsModelInfo get_smart_commands_model_info();
// The smart-commands model cannot be had yet: download and load fail with "Smart commands coming
// soon" (kSmartCommandsMissing without the manager); delete succeeds and removes nothing.
std::expected<void, std::string> download_smart_commands_model(CommandContext& ctx);
std::expected<void, std::string> load_smart_commands_model(CommandContext& ctx);
std::expected<void, std::string> delete_smart_commands_model(CommandContext& ctx);
// Where Claude Desktop keeps its configuration on this system (the registration module's path).
using mcp_clients::claude_desktop_config_path;
std::vector<settings::McpServerConfig> discover_mcp_servers();
std::expected<void, std::string> set_log_level(settings::LogLevel level);
std::expected<settings::AppSettings, std::string> get_default_settings();
std::expected<std::string, std::string> get_log_dir_path();
// Show the log folder / the application data folder with the default handler; the folder is not
// created. Errors: "Failed to get log directory: {}", "Failed to open log directory: {}" (and the
// same with "app data directory").
std::expected<void, std::string> open_log_dir(CommandContext& ctx);
std::expected<void, std::string> open_app_data_dir(CommandContext& ctx);
// With `update_checks_enabled`, asks every window to run its update check (`check-for-updates`,
// payload null); otherwise nothing. Fails only when there is no window to send the event to.
std::expected<void, std::string> trigger_update_check(CommandContext& ctx);
// The remote status check's inputs from the cloud configuration, the application data folder and
// the settings.
kill_switch::StatusCheckDeps status_check_deps();
// Runs the remote status check (blocking, up to its request timeout); never an error.
std::expected<kill_switch::AppStatus, std::string> check_app_status();
std::optional<std::string> package_update_hint();
std::expected<void, std::string> relaunch_app(Relauncher& relauncher);

void register_app_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
