#include "mcp_server/meeting_server.h"

#include "mcp_server/identity.h"
#include "mcp_server/jsonrpc.h"

namespace orvalo::mcp_server {

nlohmann::json MeetingHandler::initialize(const nlohmann::json&) { return server_identity(); }

std::expected<nlohmann::json, RpcError> dispatch_request(const MeetingServer& server, const std::string& method,
                                                         const nlohmann::json& params) {
  if (method == "initialize") return server_identity();
  if (method == "ping") return nlohmann::json::object();
  if (method == "tools/list") return server.tools.list();
  if (method == "tools/call") return call_tool(server.tools, server, params);
  if (method == "completion/complete") return nlohmann::json{{"completion", {{"values", nlohmann::json::array()}}}};
  if (method == "prompts/list") return nlohmann::json{{"prompts", nlohmann::json::array()}};
  if (method == "resources/list") return nlohmann::json{{"resources", nlohmann::json::array()}};
  if (method == "resources/templates/list") return nlohmann::json{{"resourceTemplates", nlohmann::json::array()}};
  return std::unexpected(RpcError{jsonrpc::kMethodNotFound, method});
}

}  // namespace orvalo::mcp_server
