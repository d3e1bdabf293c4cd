// Command bodies of the MCP switches (top-level booleans of the settings store that the
// `--mcp-serve` process reads) and of the registration in outside MCP clients. Main-thread
// commands that answer at once; safe from any thread.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "mcp_clients/types.h"

namespace orvalo::commands {

class CommandBodies;
struct CommandContext;

bool get_mcp_server_enabled();
void set_mcp_server_enabled(bool enabled);
bool get_mcp_full_archive();
void set_mcp_full_archive(bool enabled);
bool get_mcp_actions_enabled();
void set_mcp_actions_enabled(bool enabled);

std::vector<mcp_clients::McpClientState> get_mcp_client_states();
std::string mcp_binary_path();
std::expected<std::string, std::string> connect_mcp_client(std::string client);
std::expected<std::string, std::string> disconnect_mcp_client(std::string client);
// Builds the extension bundle and opens it with the state map's Opener (else xdg-open).
std::expected<std::string, std::string> install_claude_desktop_extension(CommandContext& ctx);

void register_mcp_client_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
