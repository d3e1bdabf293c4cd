// The application as an MCP client: one live connection per configured server name, with the
// tools the server listed when it connected. Nothing connects by itself; connect_all is called
// by the `connect_mcp_servers` command only.
//
//   McpManager mcp;                                   // empty table (start-up registers one)
//   mcp.connect_all(settings.mcp_servers);            // each outcome logged, failures skipped
//   auto info = mcp.list_mcp_tools();                 // connected servers and their tools
//   auto r = mcp.call_tool("memory", "read_graph", std::nullopt);
//   mcp.disconnect("memory");                         // the child ends
//
// Waiting is bounded: starting a server, its handshake and its tool listing share one limit
// (`connect_timeout`), each tool call has its own (`call_timeout`). A server that does not answer
// in time fails that step with "timed out"; what it answers later is dropped.
//
// Thread-safety: every operation is safe from any thread. The connection table has one lock; a
// tool call holds it until its answer came or its limit passed, so calls, listings, insertions
// and disconnects run one after another. Starting and listing a server run without the lock. A
// dropped connection (disconnect, replacement) ends its child after the lock is released.
//
// The application's exit (disconnect_all) does not wait behind a call: every client in use, in
// the table or still connecting, is aborted first (its waiting requests fail at once with "the
// application is quitting"), then the table is emptied and all the children are ended together;
// no connect started or finished after that inserts anything.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "managers/mcp/client.h"
#include "managers/mcp/types.h"
#include "settings/records.h"

namespace orvalo::managers::mcp {

// How long the exit waits for the table lock once every client was aborted.
inline constexpr auto kQuitLockWait = std::chrono::milliseconds(500);
inline constexpr std::string_view kQuitting = "the application is quitting";

struct McpManagerOptions {
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds call_timeout = std::chrono::seconds(120);
};

// The limits from ORVALO_MCP_CONNECT_TIMEOUT_MS and ORVALO_MCP_CALL_TIMEOUT_MS (positive whole
// milliseconds; anything else keeps the default).
McpManagerOptions options_from_environment();

// One tool of a connected server as Quick Ask describes it to its language model.
struct ServerTool {
  std::string name;
  std::string description;                  // empty when the server gave none
  std::optional<nlohmann::json> input_schema;  // none when the server's schema is no JSON object
  std::optional<bool> read_only;            // annotations.readOnlyHint, when the server gave one
};

class McpManager {
 public:
  explicit McpManager(McpManagerOptions options = {});
  ~McpManager();
  McpManager(const McpManager&) = delete;
  McpManager& operator=(const McpManager&) = delete;

  // Connects every enabled entry in order, each finished before the next starts; a running
  // connection under the same name is replaced. Failures are logged and skipped.
  void connect_all(const std::vector<settings::McpServerConfig>& servers);
  // Connects one entry; the error text of the failed step.
  std::expected<void, std::string> connect(const settings::McpServerConfig& server);
  // Calls `tool` on `server`. Errors: "MCP server '{}' not connected", "MCP tool call '{}' on '{}' failed: {}".
  std::expected<McpToolResult, std::string> call_tool(const std::string& server, const std::string& tool,
                                                      const std::optional<nlohmann::json>& arguments);
  // Every connected server with its tools in listed order (the servers in name order).
  std::vector<McpServerInfo> list_mcp_tools();
  // The tools of one server; empty when it has no entry.
  std::vector<ServerTool> server_tools(const std::string& server);
  // Drops the entry of that name, which ends its child; a name without entry changes nothing.
  void disconnect(const std::string& server);
  // Drops every entry and ends every child, also those of connects still under way (the
  // application's exit); later connects fail. Returns within about kInputGrace + 2 × kTermGrace
  // plus kQuitLockWait, whatever the servers do.
  void disconnect_all();

  // The child process of a connected server (tests), or nullopt.
  std::optional<pid_t> server_pid(const std::string& server);

 private:
  struct Connection {
    std::shared_ptr<McpClient> client;
    std::vector<ListedTool> tools;
    settings::McpServerConfig config;
  };
  void track(const std::shared_ptr<McpClient>& client);

  McpManagerOptions options_;
  std::timed_mutex mutex_;  // the connection table's lock
  std::map<std::string, std::unique_ptr<Connection>> table_;

  // Every client of this manager that is still alive (connecting or in the table), for the exit.
  std::mutex live_mutex_;
  std::vector<std::weak_ptr<McpClient>> live_;
  bool quitting_ = false;  // guarded by live_mutex_
};

}  // namespace orvalo::managers::mcp
