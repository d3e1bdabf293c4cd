/*
 * Answers the requests of one connection by comparing the method name: tool methods go to the tool
 * table, and the others get fixed replies. A call to a blocking tool can instead be packed by the
 * handler into a job that runs apart from the server state it came from.
 */
#include "mcp_server/meeting_server.h"

#include <memory>

#include "mcp_server/identity.h"
#include "mcp_server/jsonrpc.h"

namespace orvalo::mcp_server {

nlohmann::json MeetingHandler::initialize(const nlohmann::json&) { return server_identity(); }

std::optional<RequestHandler::Job> MeetingHandler::deferred(const std::string& method, const nlohmann::json& params) {
  if (method != "tools/call") return std::nullopt;
  const nlohmann::json* name = jsonrpc::member(params, "name");
  // A call without a usable name is not deferred, and no error is made here.
  if (!name || !name->is_string()) return std::nullopt;
  const ToolRoute* route = server_.tools.find(name->get_ref<const std::string&>());
  if (!route || !route->blocking) return std::nullopt;
  auto own = std::make_shared<MeetingServer>();
  own->db_path = server_.db_path;
  own->data_dir = server_.data_dir;
  own->account_dir = server_.account_dir;
  own->full_archive = server_.full_archive;
  own->bridge_limits = server_.bridge_limits;
  // call_tool is given this private table, so it must hold the route being called. No other route
  // is copied.
  own->tools.add(*route);
  // Both captures are by value; capturing this or server_ would tie the job to the handler's
  // lifetime.
  return Job([own, params]() { return call_tool(own->tools, *own, params); });
}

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
