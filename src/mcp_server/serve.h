// `orvalo --mcp-serve [--account SLOT|EMAIL]`: the executable as a stdio MCP server over the
// account's meeting archive, for an outside assistant that starts it as a child process.
//
//   return mcp_serve(args.account);   // from the process entry, before anything else starts
//
// It chooses the account folder from the registry, checks the `mcp_server_enabled` switch and
// that history.db exists, then serves one MCP connection on standard input and output and
// returns the exit code: 0 once an established connection has ended, 1 when the runtime cannot be
// built or the handshake fails, 2 when the server is off or there is no database. Every message
// goes to standard error; standard output carries MCP only. No logger, settings load or shell is
// set up, and nothing is written: the registry, the stores and history.db are only read.
// Runs on the calling thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvalo::mcp_server {

// The boolean stored under the top-level `key` of <folder>/settings_store.json; nullopt when the
// file is missing, unreadable or not a JSON object, or the value is not a JSON boolean. Never logs.
std::optional<bool> read_store_switch(std::string_view key, const std::filesystem::path& folder);

// The account folder mcp_serve serves: <data>/accounts/<slot> for the slot the registry and the
// --account value choose (only when the registry reads and its migration is done, and the slot is a
// valid one-component id), else the data folder itself.
std::filesystem::path choose_account_folder(const std::filesystem::path& data_dir,
                                            const std::optional<std::string>& account);

// Serves one connection on standard input and output (steps after the checks); the exit code.
std::uint8_t run_meeting_server(const std::filesystem::path& db_path, const std::filesystem::path& data_dir,
                                bool full_archive, bool actions_enabled);

std::uint8_t mcp_serve(const std::optional<std::string>& account);

}  // namespace orvalo::mcp_server
