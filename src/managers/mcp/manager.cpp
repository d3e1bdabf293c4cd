#include "managers/mcp/manager.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "logging/log.h"
#include "mcp_server/jsonrpc.h"

namespace orvalo::managers::mcp {
namespace {

namespace jsonrpc = ::orvalo::mcp_server::jsonrpc;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "orvalo_app_lib::mcp";

std::optional<std::chrono::milliseconds> positive_ms(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text) return std::nullopt;
  long long value = 0;
  const std::string_view v(text);
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  if (ec != std::errc() || end != v.data() + v.size() || value <= 0) return std::nullopt;
  return std::chrono::milliseconds(value);
}

std::string argument_count(std::size_t n) { return fmt::format("[{} argument{}]", n, n == 1 ? "" : "s"); }

// The text of every text item, in order, one line feed between them; other kinds are left out.
std::string joined_text(const Json& content) {
  std::string out;
  bool first = true;
  for (const auto& item : content) {
    const Json* type = jsonrpc::member(item, "type");
    const Json* text = jsonrpc::member(item, "text");
    if (!type || *type != "text" || !text || !text->is_string()) continue;
    if (!first) out += '\n';
    out += text->get_ref<const std::string&>();
    first = false;
  }
  return out;
}

}  // namespace

McpManagerOptions options_from_environment() {
  McpManagerOptions options;
  if (auto v = positive_ms("ORVALO_MCP_CONNECT_TIMEOUT_MS")) options.connect_timeout = *v;
  if (auto v = positive_ms("ORVALO_MCP_CALL_TIMEOUT_MS")) options.call_timeout = *v;
  return options;
}

McpManager::McpManager(McpManagerOptions options) : options_(options) {}

McpManager::~McpManager() { disconnect_all(); }

std::expected<void, std::string> McpManager::connect(const settings::McpServerConfig& server) {
  const std::string& name = server.name;
  logging::info(kTarget, "Connecting to MCP server '{}': {} {}", name, server.command, argument_count(server.args.size()));
  const Deadline deadline = Clock::now() + options_.connect_timeout;
  {
    std::lock_guard lock(live_mutex_);
    if (quitting_) return std::unexpected(fmt::format("Failed to spawn MCP server '{}': {}", name, kQuitting));
  }
  auto spawned = McpClient::spawn(server);
  if (!spawned) return std::unexpected(fmt::format("Failed to spawn MCP server '{}': {}", name, spawned.error().message));
  std::shared_ptr<McpClient> client = std::move(*spawned);
  track(client);
  if (auto ready = client->initialize(deadline); !ready)
    return std::unexpected(fmt::format("Failed to connect to MCP server '{}': {}", name, ready.error().message));
  auto tools = client->list_tools(deadline);
  if (!tools) {
    if (tools.error().kind == ClientError::Kind::TimedOut)
      return std::unexpected(fmt::format("Failed to connect to MCP server '{}': {}", name, tools.error().message));
    return std::unexpected(fmt::format("Failed to list tools from '{}': {}", name, tools.error().message));
  }
  logging::info(kTarget, "Connected to MCP server '{}' with {} tools", name, tools->size());
  for (const auto& tool : *tools)
    logging::debug(kTarget, "  Tool: {} - {}", tool.name(), tool.description().value_or("(no description)"));

  auto entry = std::make_unique<Connection>(Connection{std::move(client), std::move(*tools), server});
  std::unique_ptr<Connection> replaced;
  {
    std::lock_guard lock(mutex_);
    {
      // Checked under the table lock, which the exit takes after setting it: an entry either is
      // in the table the exit empties or is never inserted.
      std::lock_guard live(live_mutex_);
      if (quitting_) return std::unexpected(fmt::format("Failed to connect to MCP server '{}': {}", name, kQuitting));
    }
    auto& slot = table_[name];
    replaced = std::move(slot);
    slot = std::move(entry);
  }
  // `replaced` ends its child here, outside the lock.
  return {};
}

void McpManager::connect_all(const std::vector<settings::McpServerConfig>& servers) {
  for (const auto& server : servers) {
    if (!server.enabled) {
      logging::debug(kTarget, "MCP server '{}' is disabled, skipping", server.name);
      continue;
    }
    if (auto done = connect(server); !done)
      logging::error(kTarget, "Failed to connect MCP server '{}': {}", server.name, done.error());
  }
}

std::expected<McpToolResult, std::string> McpManager::call_tool(const std::string& server, const std::string& tool,
                                                                const std::optional<Json>& arguments) {
  std::lock_guard lock(mutex_);
  auto it = table_.find(server);
  if (it == table_.end()) return std::unexpected(fmt::format("MCP server '{}' not connected", server));
  logging::info(kTarget, "Calling MCP tool '{}' on server '{}'", tool, server);
  logging::trace(kTarget, "Tool arguments: {}",
                 arguments ? arguments->dump(-1, ' ', false, Json::error_handler_t::replace) : std::string("None"));
  auto result = it->second->client->call_tool(tool, arguments, Clock::now() + options_.call_timeout);
  if (!result)
    return std::unexpected(fmt::format("MCP tool call '{}' on '{}' failed: {}", tool, server, result.error().message));
  McpToolResult out;
  out.server_name = server;
  out.tool_name = tool;
  const Json* is_error = jsonrpc::member(*result, "isError");
  out.success = !(is_error && is_error->is_boolean() && is_error->get<bool>());
  out.content = joined_text(*jsonrpc::member(*result, "content"));
  logging::info(kTarget, "MCP tool '{}' on '{}' completed (success={})", tool, server, out.success);
  return out;
}

std::vector<McpServerInfo> McpManager::list_mcp_tools() {
  std::lock_guard lock(mutex_);
  std::vector<McpServerInfo> out;
  for (const auto& [name, entry] : table_) {
    McpServerInfo info{name, true, {}};
    for (const auto& tool : entry->tools) info.tools.push_back({tool.name(), tool.description().value_or("")});
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<ServerTool> McpManager::server_tools(const std::string& server) {
  std::lock_guard lock(mutex_);
  std::vector<ServerTool> out;
  auto it = table_.find(server);
  if (it == table_.end()) return out;
  for (const auto& tool : it->second->tools) {
    ServerTool t{tool.name(), tool.description().value_or(""), std::nullopt, std::nullopt};
    if (const Json* schema = jsonrpc::member(tool.record, "inputSchema"); schema && schema->is_object())
      t.input_schema = *schema;
    if (const Json* annotations = jsonrpc::member(tool.record, "annotations"))
      if (const Json* hint = jsonrpc::member(*annotations, "readOnlyHint"); hint && hint->is_boolean())
        t.read_only = hint->get<bool>();
    out.push_back(std::move(t));
  }
  return out;
}

void McpManager::disconnect(const std::string& server) {
  std::unique_ptr<Connection> dropped;
  {
    std::lock_guard lock(mutex_);
    auto it = table_.find(server);
    if (it == table_.end()) return;
    dropped = std::move(it->second);
    table_.erase(it);
  }
  dropped.reset();
  logging::info(kTarget, "Disconnected MCP server '{}'", server);
}

void McpManager::track(const std::shared_ptr<McpClient>& client) {
  std::lock_guard lock(live_mutex_);
  std::erase_if(live_, [](const std::weak_ptr<McpClient>& c) { return c.expired(); });
  live_.push_back(client);
}

void McpManager::disconnect_all() {
  // First every client in use is woken: a call that holds the table lock returns at once.
  std::vector<std::shared_ptr<McpClient>> live;
  {
    std::lock_guard lock(live_mutex_);
    quitting_ = true;
    for (const auto& weak : live_)
      if (auto c = weak.lock()) live.push_back(std::move(c));
  }
  for (const auto& c : live) c->abort(std::string(kQuitting));

  std::map<std::string, std::unique_ptr<Connection>> dropped;
  std::unique_lock lock(mutex_, std::defer_lock);
  if (lock.try_lock_for(kQuitLockWait)) {
    dropped.swap(table_);
    lock.unlock();
  } else {
    logging::warn(kTarget, "The MCP connection table stayed locked; ending the servers without it");
  }
  // Every child ends now, together: those of the table and those of connects still under way
  // (the connect's own client, dropped later, then finds its child gone).
  std::vector<McpClient*> ending;
  for (const auto& c : live) ending.push_back(c.get());
  end_clients(ending);
  live.clear();
  dropped.clear();
}

std::optional<pid_t> McpManager::server_pid(const std::string& server) {
  std::lock_guard lock(mutex_);
  auto it = table_.find(server);
  if (it == table_.end()) return std::nullopt;
  return it->second->client->pid();
}

}  // namespace orvalo::managers::mcp
