/*
 * Answers application-level commands with free functions that own no state apart from a cached
 * fallback opener. A body takes what it needs from the `CommandContext` (state map and emitter),
 * the settings store or the path helpers, and hands back a value or an error text. Folder commands
 * run through `open_folder` and `opener_for`, while `check_app_status` runs on the inputs gathered
 * by `status_check_deps`. MCP discovery differs from the rest in that its failures end as an empty
 * list, not as an error. `register_app_commands` ties the bodies to their command ids.
 */
#include "commands/app_commands.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cancel/cancel.h"
#include "cloud_auth/endpoints.h"
#include "commands/dispatch/dispatcher.h"
#include "core/paths.h"
#include "core/strings.h"
#include "logging/log.h"
#include "logging/setup.h"
#include "managers/smart_commands/manager.h"
#include "platform/opener.h"
#include "settings/log_level.h"
#include "settings/settings_store.h"

namespace orvalo::commands {

// One server entry of the Claude Desktop configuration; `args` and `env` may be missing or null.
struct ClaudeDesktopServer {
  std::string command;
  // A missing or null value stays distinct from an empty one here; `discover_mcp_servers` turns
  // both into empty containers.
  std::optional<std::vector<std::string>> args;
  std::optional<std::map<std::string, std::string>> env;
};
ORVALO_RECORD(ClaudeDesktopServer, "", ORVALO_FIELD(command), ORVALO_FIELD(args), ORVALO_FIELD(env));

struct ClaudeDesktopConfig {
  std::map<std::string, ClaudeDesktopServer> mcp_servers;
};
// The JSON key is spelled differently from the field, and kOptional lets it be absent, so a
// configuration without servers is valid and offers nothing.
ORVALO_RECORD(ClaudeDesktopConfig, "", ORVALO_FIELD_AS(mcp_servers, "mcpServers", core::json::kOptional));

namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::commands";

// `what` completes both error texts. With "log directory", an empty `folder` gives "Failed to get
// log directory: no home folder", and a refusal by the opener gives "Failed to open log directory:
// " plus its reason.
std::expected<void, std::string> open_folder(CommandContext& ctx, const std::optional<std::filesystem::path>& folder,
                                             std::string_view what) {
  if (!folder) return std::unexpected(fmt::format("Failed to get {}: {}", what, "no home folder"));
  if (auto opened = opener_for(ctx)->open_path(*folder); !opened)
    return std::unexpected(fmt::format("Failed to open {}: {}", what, opened.error()));
  return {};
}

}  // namespace

std::shared_ptr<platform::Opener> opener_for(CommandContext& ctx) {
  if (auto registered = ctx.state.try_get<platform::Opener>()) return registered;
  // Built on the first call that finds no registered opener, then shared by later ones. The state
  // map is asked first on every call, so an opener registered afterwards still takes precedence.
  static const std::shared_ptr<platform::Opener> system = platform::make_program_opener();
  return system;
}

SmartCommandsModelInfo get_smart_commands_model_info() { return {}; }

std::expected<void, std::string> download_smart_commands_model(CommandContext& ctx) {
  // The manager is looked up just to choose the error: without it the answer is
  // kSmartCommandsMissing, with it kSmartCommandsComingSoon. Neither path succeeds.
  if (!ctx.state.try_get<managers::smart_commands::SmartCommandsManager>()) return std::unexpected(std::string(kSmartCommandsMissing));
  logging::warn(kTarget, "Smart commands model download not yet available");
  return std::unexpected(std::string(kSmartCommandsComingSoon));
}

std::expected<void, std::string> load_smart_commands_model(CommandContext& ctx) {
  if (!ctx.state.try_get<managers::smart_commands::SmartCommandsManager>()) return std::unexpected(std::string(kSmartCommandsMissing));
  logging::warn(kTarget, "Smart commands model loading not yet available");
  return std::unexpected(std::string(kSmartCommandsComingSoon));
}

std::expected<void, std::string> delete_smart_commands_model(CommandContext& ctx) {
  if (!ctx.state.try_get<managers::smart_commands::SmartCommandsManager>()) return std::unexpected(std::string(kSmartCommandsMissing));
  return {};
}

std::vector<settings::McpServerConfig> discover_mcp_servers() {
  auto path = claude_desktop_config_path();
  if (!path) return {};
  std::error_code ec;
  const auto status = std::filesystem::status(*path, ec);
  // Besides a missing file, this covers a status query that fails, for example on a parent folder
  // that may not be searched; both end silently.
  if (ec || !std::filesystem::exists(status)) return {};  // no file: nothing to offer, nothing to log
  std::ifstream in(*path, std::ios::binary);
  std::stringstream buffer;
  if (in) buffer << in.rdbuf();
  // Tests whether the file opened. Copying an empty file sets the fail bit on `buffer`, not on
  // `in`, so empty content passes this point and is left to the decoder.
  if (!in) {
    logging::warn(kTarget, "Failed to read Claude Desktop config: {}", "the file could not be read");
    return {};
  }
  const std::string text = buffer.str();
  // Checked ahead of decoding so that badly encoded text gets its own message instead of a JSON
  // parse error.
  if (!core::is_valid_utf8(text)) {
    logging::warn(kTarget, "Failed to read Claude Desktop config: {}", "stream did not contain valid UTF-8");
    return {};
  }
  auto config = core::json::decode_text<ClaudeDesktopConfig>(text);
  if (!config) {
    logging::warn(kTarget, "Failed to parse Claude Desktop config: {}", config.error().message);
    return {};
  }
  std::vector<settings::McpServerConfig> servers;
  // The map is ordered by key, so servers come out sorted by name whatever their order in the
  // file: entries "web" then "files" are listed as "files", "web". Each is marked enabled and
  // auto-detected.
  for (auto& [name, server] : config->mcp_servers) {
    servers.push_back({name, server.command, server.args.value_or(std::vector<std::string>{}),
                       server.env.value_or(std::map<std::string, std::string>{}), /*enabled=*/true,
                       /*auto_detected=*/true});
  }
  logging::info(kTarget, "Discovered {} MCP servers from Claude Desktop config", servers.size());
  return servers;
}

std::expected<void, std::string> set_log_level(settings::LogLevel level) {
  // Changes the level of the running logger; this body does not write the choice to the settings.
  logging::set_log_level(settings::to_logging_level(level));
  return {};
}

std::expected<settings::AppSettings, std::string> get_default_settings() { return settings::AppSettings::defaults(); }

std::expected<std::string, std::string> get_log_dir_path() {
  auto dir = core::log_dir();
  if (!dir) return std::unexpected(std::string("Failed to get log directory: no home folder"));
  return dir->string();
}

std::expected<void, std::string> open_log_dir(CommandContext& ctx) {
  return open_folder(ctx, core::log_dir(), "log directory");
}

std::expected<void, std::string> open_app_data_dir(CommandContext& ctx) {
  return open_folder(ctx, core::app_support_dir(), "app data directory");
}

std::expected<void, std::string> trigger_update_check(CommandContext& ctx) {
  // Tested before the emitter, so with update checks turned off the call succeeds even when there
  // is no window.
  if (!settings::get_settings().update_checks_enabled) return {};
  if (!ctx.emitter) return std::unexpected(std::string("check-for-updates could not be sent: no application window"));
  ctx.emitter->emit("check-for-updates", nullptr);
  return {};
}

kill_switch::StatusCheckDeps status_check_deps() {
  const auto config = cloud_auth::cloud_config();
  kill_switch::StatusCheckDeps deps;
  deps.service_url = config.status_service_url;
  deps.public_key_hex = config.status_public_key_hex;
  // One validity date per installation, beside the shell's other store files.
  if (auto data = core::app_support_dir()) deps.store_path = *data / kill_switch::kStoreFileName;
  // Captures nothing and reads the settings when it is called, so a mode changed after the deps
  // were built is still seen. The dictation mode wins when set, otherwise the general one applies:
  // unset with a general mode of Cloud gives Cloud. Every value other than Cloud counts as Local.
  deps.effective_dictation_mode = [] {
    const auto s = settings::get_settings();
    const auto mode = s.dictation_transcription_mode.value_or(s.transcription_mode);
    return mode == settings::TranscriptionMode::Cloud ? kill_switch::DictationMode::Cloud
                                                      : kill_switch::DictationMode::Local;
  };
  return deps;
}

std::expected<kill_switch::AppStatus, std::string> check_app_status() {
  // Inputs are collected afresh for each call, so nothing is carried over in memory from one check
  // to the next.
  return kill_switch::StatusCheck(status_check_deps()).run();
}

std::optional<std::string> package_update_hint() { return std::nullopt; }

std::expected<void, std::string> relaunch_app(Relauncher& relauncher) {
  // Refused before the waiter is started, because relaunching quits the process and would cut off
  // the recording. Success means the waiter was started with no extra arguments.
  if (relauncher.recording()) return std::unexpected(std::string(kRelaunchWhileRecording));
  logging::info(kTarget, "Relaunch requested from Debug settings");
  return relauncher.relaunch_via_waiter({});
}

// Has to stand before the first use of `State<Relauncher>` below: a specialization must be
// declared before anything would instantiate the primary template for that type.
template <>
inline constexpr std::string_view state_name<Relauncher> = "relauncher";

void register_app_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::get_smart_commands_model_info>(&get_smart_commands_model_info);
  bodies.bind<CommandId::download_smart_commands_model>(&download_smart_commands_model);
  bodies.bind<CommandId::load_smart_commands_model>(&load_smart_commands_model);
  bodies.bind<CommandId::delete_smart_commands_model>(&delete_smart_commands_model);
  bodies.bind<CommandId::discover_mcp_servers>(&discover_mcp_servers);
  bodies.bind<CommandId::set_log_level>(&set_log_level);
  bodies.bind<CommandId::get_default_settings>(&get_default_settings);
  bodies.bind<CommandId::get_log_dir_path>(&get_log_dir_path);
  bodies.bind<CommandId::open_log_dir>(&open_log_dir);
  bodies.bind<CommandId::open_app_data_dir>(&open_app_data_dir);
  bodies.bind<CommandId::trigger_update_check>(&trigger_update_check);
  bodies.bind<CommandId::check_app_status>(&check_app_status);
  bodies.bind<CommandId::cancel_operation>([](CommandContext& ctx) { cancel::cancel_current_operation(ctx.state); });
  bodies.bind<CommandId::package_update_hint>(&package_update_hint);
  // The wrapper unpacks the state handle so that `relaunch_app` takes a plain reference and can be
  // called without the dispatcher.
  bodies.bind<CommandId::relaunch_app>([](State<Relauncher> relauncher) { return relaunch_app(*relauncher); });
}

}  // namespace orvalo::commands
