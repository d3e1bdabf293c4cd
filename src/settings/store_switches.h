// The MCP switches: top-level booleans of the settings store files, beside the "settings" record,
// read by the separate `--mcp-serve` process from the files themselves.
//
//   settings::persist_store_bool("mcp_server_enabled", true);   // the active account's file
//   bool on = settings::read_mcp_switch("mcp_server_enabled");
//
// Thread-safety: safe from any thread; writes hold the settings update lock.
#pragma once

#include <functional>
#include <string_view>

namespace orvalo::settings {

inline constexpr std::string_view kMcpServerEnabled = "mcp_server_enabled";
inline constexpr std::string_view kMcpFullArchive = "mcp_full_archive";
inline constexpr std::string_view kMcpActionsEnabled = "mcp_actions_enabled";

// The value the MCP server acts on: the active account's store (as held in memory) when it holds
// a boolean under `key`, else the computer-wide store's, else false.
bool read_mcp_switch(std::string_view key);
// read_mcp_switch for the action tools' switch.
bool read_mcp_actions_enabled();

// Reloads the active account's store from its file, sets `key` to `value` and writes the file
// (settings record and other keys unchanged). A failed write is logged as "Failed to persist {}:
// {}" (error, settings target), never reported; without a data folder nothing is written.
void persist_store_bool(std::string_view key, bool value);

// Runs `work` under the process-wide update lock (the one update_settings holds), for a write of
// the store files beside the record. `work` may call update_settings. (Defined with the store.)
void with_update_lock(const std::function<void()>& work);

}  // namespace orvalo::settings
