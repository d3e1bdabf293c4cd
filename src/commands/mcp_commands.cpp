/*
 * Runs the application's own MCP client on behalf of the interface. The stored server list and the
 * live connections are separate: updating writes only the settings, and connecting reads them
 * afresh and hands the list to the manager. The other bodies look up the manager in the command's
 * state map and forward to it.
 */
#include "commands/mcp_commands.h"

#include "commands/dispatch/dispatcher.h"
#include "core/expected.h"
#include "commands/settings_update.h"
#include "managers/mcp/manager.h"
#include "settings/settings_store.h"

namespace orvalo::commands {
namespace {

using managers::mcp::McpManager;

// Turns an absent manager into the error text the bodies return. The result is a shared pointer,
// so the manager stays alive for as long as the calling body holds it.
std::expected<std::shared_ptr<McpManager>, std::string> manager(CommandContext& ctx) {
  auto mcp = ctx.state.try_get<McpManager>();
  if (!mcp) return std::unexpected(std::string(kMcpManagerMissing));
  return mcp;
}

}  // namespace

std::optional<nlohmann::json> tool_arguments(const std::optional<std::string>& arguments_json) {
  if (!arguments_json) return std::nullopt;
  // With exceptions off, bad text gives a discarded value instead of a throw, which is why that is
  // tested before the value is used. {"a":1} is kept, while [1,2], null and an unfinished {"a":
  // all give none.
  auto parsed = nlohmann::json::parse(*arguments_json, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

std::expected<void, std::string> connect_mcp_servers(CommandContext& ctx) {
  auto mcp = manager(ctx);
  if (!mcp) return std::unexpected(mcp.error());
  (*mcp)->connect_all(settings::get_settings().mcp_servers);
  return {};
}

// A stored change reaches the connections at the next `connect_mcp_servers`. The list is moved
// into the settings, so the callback can deliver it only once.
std::expected<void, std::string> update_mcp_servers(std::vector<settings::McpServerConfig> servers) {
  ORVALO_TRY_VOID(store_settings([&](settings::AppSettings& s) { s.mcp_servers = std::move(servers); }));
  return {};
}

std::expected<std::vector<managers::mcp::McpServerInfo>, std::string> get_mcp_servers_info(CommandContext& ctx) {
  auto mcp = manager(ctx);
  if (!mcp) return std::unexpected(mcp.error());
  return (*mcp)->list_mcp_tools();
}

std::expected<void, std::string> disconnect_mcp_server(CommandContext& ctx, std::string name) {
  auto mcp = manager(ctx);
  if (!mcp) return std::unexpected(mcp.error());
  (*mcp)->disconnect(name);
  return {};
}

std::expected<managers::mcp::McpToolResult, std::string> call_mcp_tool(CommandContext& ctx, std::string server_name,
                                                                       std::string tool_name,
                                                                       std::optional<std::string> arguments_json) {
  auto mcp = manager(ctx);
  if (!mcp) return std::unexpected(mcp.error());
  // Arguments that are no JSON object do not stop the call: the manager is asked to run the tool
  // with none.
  return (*mcp)->call_tool(server_name, tool_name, tool_arguments(arguments_json));
}

void register_mcp_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::connect_mcp_servers>(&connect_mcp_servers);
  bodies.bind<CommandId::update_mcp_servers>(&update_mcp_servers);
  bodies.bind<CommandId::get_mcp_servers_info>(&get_mcp_servers_info);
  bodies.bind<CommandId::disconnect_mcp_server>(&disconnect_mcp_server);
  bodies.bind<CommandId::call_mcp_tool>(&call_mcp_tool);
}

}  // namespace orvalo::commands
