// Registering the stdio MCP server (`orvalo --mcp-serve`) in the configuration files of outside
// MCP clients, and what each client knows of it.
//
//   auto written = mcp_clients::connect_mcp_client("gemini-cli");      // the file's path, or why not
//   auto states = mcp_clients::get_mcp_client_states(extension_host());
//
// A client file is read as one JSON document; only `mcpServers.orvalo` is touched, and the whole
// document is written back with two-space indentation and members sorted by byte order, through
// "<name>.json.orvalo-tmp" beside it and a rename, keeping the old file's mode (0600 for a new
// file: these files often hold other servers' tokens). A file that is not JSON, or that names a
// key twice in one object, is never written. A configuration path that is a symbolic link is
// written through: the file it points at is replaced and the link stays. Numbers are written back
// as they were read (an integer past 64 bits stays exact).
//
// Thread-safety: no lock around a client's file (the rename replaces it in one step); safe to call
// from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp_clients/types.h"

namespace orvalo::mcp_clients {

inline constexpr std::string_view kClaudeDesktop = "claude-desktop";
inline constexpr std::string_view kGeminiCli = "gemini-cli";
// The clients in the order the states list them.
std::span<const std::string_view> client_ids();

// Claude Desktop's configuration file: $XDG_CONFIG_HOME (when absolute, else $HOME/.config)
// /Claude/claude_desktop_config.json; nullopt without a usable home folder.
std::optional<std::filesystem::path> claude_desktop_config_path();
// The configuration file of a client of the table; nullopt for an unknown id or when $HOME is
// unset, empty or not valid UTF-8.
std::optional<std::filesystem::path> client_config_path(std::string_view client);

// The file's JSON value: an empty object when the file cannot be examined or holds only white
// space; "Could not read {}: {}" or the "not valid JSON" text otherwise.
std::expected<nlohmann::json, std::string> read_client_config(const std::filesystem::path& path);

// The running executable, or the system's reason it cannot be told.
std::expected<std::filesystem::path, std::string> running_executable();
// The running executable as text (invalid UTF-8 replaced), else "orvalo".
std::string mcp_binary_path();

// Adds (or replaces) `mcpServers.orvalo` = {args: ["--mcp-serve"], command: <executable>}; answers
// the configuration file's path. Creates the file's folder when missing.
std::expected<std::string, std::string> connect_mcp_client(std::string_view client);
// Removes `mcpServers.orvalo` where there is one and rewrites the file in any case ("{}" when it
// did not exist); the folder is not created. Answers the configuration file's path.
std::expected<std::string, std::string> disconnect_mcp_client(std::string_view client);

// Whether Claude Desktop's "extensions-installations.json" in `folder` lists our extension: a
// manifest named "orvalo" (ASCII case ignored) or whose homepage contains `product_host`.
bool extension_installed_in(const std::filesystem::path& folder, std::string_view product_host);
// One state per client with a configuration location, Claude Desktop first. Never fails.
std::vector<McpClientState> get_mcp_client_states(std::string_view product_host);

}  // namespace orvalo::mcp_clients
