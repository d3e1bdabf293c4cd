// The tools Quick Ask's own assistant may call: the seven built-in tools, then every tool of the
// MCP servers the user connected, and the running of one call the model returned.
//
//   auto tools = quick_ask_tool_list(app);                  // definitions + the advertised names
//   ToolCallResult r = run_quick_ask_tool_call(app, call, tools.advertised);
//
// An MCP tool is advertised as "{server}__{tool}" ("-" as "_", only [A-Za-z0-9_-], at most 64
// bytes, "_2", "_3", ... on a collision) and the turn keeps the name's real (server, tool), so a
// name with "_" of its own still reaches its tool. Before a tool whose server did not declare it
// read-only runs, the user is asked (an Allow may be remembered as "mcp:" + the advertised name);
// each decision is written to the tool audit log.
//
// A call never fails: every problem becomes the text handed back to the model. Calls block for
// their tools and prompts: run them on workers, never on the shell's main thread. Safe from any
// thread; MCP calls serialise on the manager's own lock.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvalo::shell {
class App;
}
namespace orvalo::managers::mcp {
class McpManager;
}
namespace orvalo::settings {
class SettingsAccess;
}

namespace orvalo::quick_ask {

inline constexpr std::size_t kMaxToolNameBytes = 64;
inline constexpr std::string_view kDeclinedToolCall = "Tool error: the user declined this tool call";

// The real server and tool behind an advertised name.
struct AdvertisedTool {
  std::string server;
  std::string tool;
  bool read_only = false;  // the server declared readOnlyHint true
  bool operator==(const AdvertisedTool&) const = default;
};
using AdvertisedTools = std::map<std::string, AdvertisedTool, std::less<>>;

struct QuickAskToolList {
  nlohmann::ordered_json definitions = nlohmann::ordered_json::array();
  AdvertisedTools advertised;
};

// The seven built-in definitions in their fixed order.
nlohmann::ordered_json quick_ask_tool_definitions();

// The shared MCP client manager, or nullptr when it is not registered.
std::shared_ptr<managers::mcp::McpManager> try_state_mcp_manager(shell::App& app);

// "{server}__{tool}" with every "-" as "_", anything outside [A-Za-z0-9_-] left out, cut to 64
// bytes; when `taken` holds it already, the first free "_2", "_3", ... suffix (within 64 bytes).
std::string advertised_tool_name(std::string_view server, std::string_view tool, const AdvertisedTools& taken);

// The built-in definitions, then one per tool of every connected server of `manager` (none when
// null), with the names they were advertised under.
QuickAskToolList quick_ask_tool_list(managers::mcp::McpManager* manager);
QuickAskToolList quick_ask_tool_list(shell::App& app);

struct ToolCallResult {
  std::string tool_call_id;  // the call's id, empty when it had none
  std::string content;
  bool operator==(const ToolCallResult&) const = default;
};

// What a call reaches beyond the MCP manager; empty members take the application's own.
struct ToolCallSeams {
  // The built-in tool runner (default: builtin_tools::execute_builtin_tool).
  std::function<std::string(shell::App&, const std::string& name, const nlohmann::json& arguments)> builtin;
  // The user's answer to an action prompt (default: builtin_tools::ask_agent_action_permission).
  std::function<bool(shell::App&, std::string primary, std::string secondary, bool can_be_remembered)> ask;
  // The settings that hold the remembered approvals (default: the settings store).
  std::shared_ptr<settings::SettingsAccess> settings;
};
ToolCallSeams& tool_call_seams();

// Runs one tool call {id, function: {name, arguments}}; `advertised` is the turn's name map.
ToolCallResult run_quick_ask_tool_call(shell::App& app, const nlohmann::json& call, const AdvertisedTools& advertised = {});

}  // namespace orvalo::quick_ask
