// Command bodies of application-level actions: the smart-commands model answers, MCP server
// discovery from the Claude Desktop configuration, the log level and folders, the default
// settings, the package-manager hint and the relaunch request.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.h"
#include "settings/app_settings.h"
#include "settings/enums.h"
#include "settings/records.h"

namespace orvalo::commands {

class CommandBodies;
struct CommandContext;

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
};

inline constexpr const char* kRelaunchWhileRecording = "Orvalo is recording. Stop it first, then relaunch.";

SmartCommandsModelInfo get_smart_commands_model_info();
// Where Claude Desktop keeps its configuration on this system, or nullopt without a home folder.
std::optional<std::filesystem::path> claude_desktop_config_path();
std::vector<settings::McpServerConfig> discover_mcp_servers();
std::expected<void, std::string> set_log_level(settings::LogLevel level);
std::expected<settings::AppSettings, std::string> get_default_settings();
std::expected<std::string, std::string> get_log_dir_path();
std::optional<std::string> package_update_hint();
std::expected<void, std::string> relaunch_app(Relauncher& relauncher);

void register_app_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
