// The server state of one `--mcp-serve` connection and the answers to its requests.
//
//   MeetingServer server{db_path, data_dir, db_path.parent_path(), std::move(tools), full_archive};
//   MeetingHandler handler(server);               // a RequestHandler for ServerSession
//   auto answer = dispatch_request(server, "tools/list", params);
//
// A call of a blocking tool is handed to the session as a job (MeetingHandler::deferred) that
// owns a copy of the few fields it reads, so it may outlive the server.
// Built once after the runtime starts, then only read: every tool call reads it, nothing changes
// it, so nothing in it is locked.
#pragma once

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "agent_bridge/client.h"
#include "mcp_server/rpc_error.h"
#include "mcp_server/session.h"
#include "mcp_server/tool_table.h"

namespace orvalo::mcp_server {

struct MeetingServer {
  std::filesystem::path db_path;      // the account's history.db
  std::filesystem::path data_dir;     // the application data folder
  std::filesystem::path account_dir;  // the folder holding history.db (empty when db_path has no parent)
  ToolTable tools;
  bool full_archive = false;          // the mcp_full_archive switch, read once at start
  // How long the action tools wait to reach the application and for its answer (5 s, 1,200 s).
  agent_bridge::ClientOptions bridge_limits;
};

// One request's answer: `initialize` (server_identity), `ping`, `tools/list`, `tools/call`, the
// fixed answers of the other methods the protocol defines, and -32601 (the method's name as the
// message) for every other method.
std::expected<nlohmann::json, RpcError> dispatch_request(const MeetingServer& server, const std::string& method,
                                                         const nlohmann::json& params);

class MeetingHandler : public RequestHandler {
 public:
  explicit MeetingHandler(const MeetingServer& server) : server_(server) {}
  nlohmann::json initialize(const nlohmann::json& params) override;
  std::expected<nlohmann::json, RpcError> handle(const std::string& method, const nlohmann::json& params) override {
    return dispatch_request(server_, method, params);
  }
  // A `tools/call` of a blocking tool (an action tool), as a job holding its own copy of what the
  // call reads, so the loop keeps reading while the application works.
  std::optional<Job> deferred(const std::string& method, const nlohmann::json& params) override;

 private:
  const MeetingServer& server_;
};

}  // namespace orvalo::mcp_server
