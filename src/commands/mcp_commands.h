// Command bodies of the application's MCP client: connecting the configured servers, storing the
// server list, listing the connected servers' tools, disconnecting one and calling a tool. Every
// body but `update_mcp_servers` needs the McpManager of the state map and fails with
// "MCP manager not initialized" without it. Task commands; safe from any thread.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "managers/mcp/types.h"
#include "settings/records.h"

namespace orvalo::commands {

class CommandBodies;
struct CommandContext;

inline constexpr const char* kMcpManagerMissing = "MCP manager not initialized";

// The argument object of `call_mcp_tool`: a JSON object given as text; absent, null, text that is
// not JSON or JSON that is no object give none.
std::optional<nlohmann::json> tool_arguments(const std::optional<std::string>& arguments_json);

std::expected<void, std::string> connect_mcp_servers(CommandContext& ctx);
// Replaces the stored list with `servers` as given (order and duplicates kept); touches no connection.
std::expected<void, std::string> update_mcp_servers(std::vector<settings::McpServerConfig> servers);
std::expected<std::vector<managers::mcp::McpServerInfo>, std::string> get_mcp_servers_info(CommandContext& ctx);
std::expected<void, std::string> disconnect_mcp_server(CommandContext& ctx, std::string name);
std::expected<managers::mcp::McpToolResult, std::string> call_mcp_tool(CommandContext& ctx, std::string server_name,
                                                                       std::string tool_name,
                                                                       std::optional<std::string> arguments_json);

void register_mcp_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
