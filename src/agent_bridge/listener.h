// The agent bridge: the running application's loopback endpoint through which an outside agent
// asks it to act. It listens on 127.0.0.1 at a port the system picks, publishes {port, token,
// account_dir} in `agent_bridge.json` (0600, written beside it and renamed into place) and then
// serves one request line per connection: {token, action, params} in, one Reply line out.
//
//   BridgeOptions options{.dispatch = agent_actions::bridge_dispatch(app)};
//   auto bridge = agent_bridge::start(runtime, std::move(options));
//   if (!bridge) logging::warn(..., "agent bridge failed to start: {} (...)", bridge.error());
//
// A connection: the request is read (at most 262,144 bytes, within 5 s), parsed, its token
// checked, the setting `mcp_actions_enabled` read afresh, then the action runs on the runtime's
// blocking pool for as long as it takes, and the reply is written and the connection closed.
// Reading and writing happen on the runtime's io_context. The token never reaches a log line.
// Safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent_bridge/bridge_info.h"
#include "agent_bridge/wire.h"

namespace orvalo::runtime {
class Runtime;
}

namespace orvalo::agent_bridge {

inline constexpr std::size_t kMaxRequestBytes = 262144;
inline constexpr std::size_t kReadBufferBytes = 8192;
inline constexpr std::chrono::seconds kRequestReadLimit{5};

// Runs one authenticated action by name (the whole table, unknown names included).
using ActionDispatch = std::function<Reply(const std::string& action, const nlohmann::json& params)>;

struct BridgeOptions {
  ActionDispatch dispatch;
  // The setting that lets an assistant act; default: settings::read_mcp_actions_enabled.
  std::function<bool()> actions_enabled;
  // The account folder the info file names; default: accounts::app_data_folder().
  std::function<std::expected<std::filesystem::path, std::string>()> account_dir;
  // Where the info file goes; default: core::app_support_dir().
  std::optional<std::filesystem::path> data_dir;
  // Told the token once the file is published; default: set_agent_bridge_token.
  std::function<void(const std::string& token)> on_published;
  std::chrono::milliseconds read_limit = kRequestReadLimit;
};

// The answer to one request text (steps after reading): "bad_request" when it is not a request,
// "unauthorized" when the read was not clean or the token differs, "actions_off" when the setting
// is off, else the dispatch's reply. `read_good` is false after a read error.
Reply answer_request(std::string_view text, bool read_good, std::string_view token, const BridgeOptions& options);

// Writes `info` as `dir`/agent_bridge.json: agent_bridge.json.tmp is removed if present, created
// anew with O_EXCL|O_NOFOLLOW at 0600, written, synced and renamed into place; the temporary file is
// removed again on any failure. The error is the failing step's reason.
std::expected<void, std::string> publish_bridge_info(const std::filesystem::path& dir, const BridgeInfo& info);

class BridgeListener {
 public:
  virtual ~BridgeListener() = default;
  virtual std::uint16_t port() const = 0;
  // Stops accepting; connections under way finish.
  virtual void stop() = 0;
};

// Binds, publishes and accepts on `runtime` until the listener is stopped or destroyed. Errors:
// "could not bind the agent listener: …", "agent listener has no address: …", "no account folder:
// …", "could not publish the agent listener: …" (nothing published, the listener closed).
std::expected<std::shared_ptr<BridgeListener>, std::string> start(runtime::Runtime& runtime, BridgeOptions options);

}  // namespace orvalo::agent_bridge
