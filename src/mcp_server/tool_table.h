// The tools the stdio MCP server offers: a table from tool name to its route, the description
// record `tools/list` sends and the call handler that decodes the arguments and runs the body.
//
//   ToolTable tools = read_tools_table();          // search_meetings, list_meetings, get_meeting
//   if (actions_enabled) add_action_tools(tools);  // add_recording, narrate, list_narration_voices
//   nlohmann::json listing = tools.list();         // {"tools": [...]} in ascending name order
//   auto answer = call_tool(tools, server, params); // a tools/call request's answer
//
// A body gets the shared MeetingServer and its decoded parameter record and answers a reply
// object (sent as one text content holding its compact, key-sorted JSON), a ready tool result
// (the action tools: text plus the isError flag), or an MCP error.
// Built once before serving and only read afterwards; safe to read from any thread.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/codec.h"
#include "mcp_server/jsonrpc.h"
#include "mcp_server/rpc_error.h"
#include "mcp_server/schema.h"

namespace orvalo::mcp_server {

struct MeetingServer;

// A tool result carrying one text content, as the action tools answer it.
struct ToolResult {
  std::string text;
  bool is_error = false;
};
// A reply object (serialised by the table) or a ready tool result.
using ToolReply = std::variant<nlohmann::json, ToolResult>;
using ToolOutcome = std::expected<ToolReply, RpcError>;

struct ToolDescription {
  std::string name;
  std::string title;  // the display title; sent in `annotations` only
  std::string description;
  bool read_only = false;
  bool destructive = false;
  bool idempotent = false;
  bool open_world = false;
  const nlohmann::json* input_schema = nullptr;  // from the schema cache
};

struct ToolRoute {
  ToolDescription description;
  std::function<ToolOutcome(const MeetingServer&, const nlohmann::json& arguments)> call;
  // The body waits on another process (the action tools): the session runs it off its thread.
  bool blocking = false;
};

class ToolTable {
 public:
  // Adds `route`, replacing one of the same name.
  void add(ToolRoute route);
  const ToolRoute* find(std::string_view name) const;
  std::size_t size() const { return routes_.size(); }
  // The `tools/list` result: every tool, sorted by name, in one page.
  nlohmann::json list() const;

 private:
  std::map<std::string, ToolRoute, std::less<>> routes_;
};

// The tool record of `tools/list`: name, description, inputSchema, annotations.
nlohmann::json tool_record(const ToolDescription& d);

// A route whose handler decodes the arguments into P ("failed to deserialize parameters: {}",
// -32602) and runs `body(server, params)`.
template <typename P, typename Body>
ToolRoute make_route(ToolDescription d, Body body, bool blocking = false) {
  d.input_schema = &input_schema<P>();
  return ToolRoute{std::move(d), [body = std::move(body)](const MeetingServer& server, const nlohmann::json& arguments) -> ToolOutcome {
                     auto params = core::json::decode<P>(arguments);
                     if (!params)
                       return std::unexpected(RpcError{jsonrpc::kInvalidParams,
                                                       "failed to deserialize parameters: " + params.error().message});
                     return body(server, *params);
                   },
                   blocking};
}

// The three read tools.
ToolTable read_tools_table();
// Adds the three action tools (blocking routes, forwarded over the agent bridge).
void add_action_tools(ToolTable& table);

// Answers a `tools/call` request: -32602 "tool not found", -32602 "Tool does not support
// task-based invocation", the decoder's -32602, the body's error, or the tool result
// ({content: [{type: text, text}], isError}); a reply that cannot be written as JSON is -32603
// "fail to serialize response to json".
std::expected<nlohmann::json, RpcError> call_tool(const ToolTable& table, const MeetingServer& server,
                                                  const nlohmann::json& params);

}  // namespace orvalo::mcp_server
