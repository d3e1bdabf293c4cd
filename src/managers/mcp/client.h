// One MCP client connection over stdio: the server program runs as our child process, its
// standard input and output are two pipes carrying JSON-RPC lines (mcp_server/jsonrpc.h), its
// standard error is ours.
//
//   auto client = McpClient::spawn(config, deadline);          // the child runs
//   if (client) client.value()->initialize(deadline);           // handshake
//   auto tools = client.value()->list_tools(deadline);          // every page
//   auto result = client.value()->call_tool("echo", args, deadline);
//   client->reset();                                            // closes stdin, ends and reaps the child
//
// Every request waits until its deadline at most; an answer that comes after its request gave up
// is dropped. Requests the server sends us are answered (ping with an empty result, anything else
// "Method not found"); its notifications are ignored.
//
// Thread-safety: the requests may come from several threads at once, each waiting for its own
// answer. There is no reader thread: a waiting request reads the child's output itself (one
// waiter at a time) and hands the answers of the others over, so an answer reaches its caller
// without a second thread in between. Destroying the client while a request waits is not allowed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "settings/records.h"

namespace orvalo::managers::mcp {

using Deadline = std::chrono::steady_clock::time_point;

// Why an exchange failed. `message` is the text the error lines carry ("timed out" for a wait
// that reached its deadline).
struct ClientError {
  enum class Kind { Spawn, TimedOut, Closed, Protocol, Remote };
  Kind kind = Kind::Protocol;
  std::string message;
};

// A tool as the server listed it (the whole record, kept as received).
struct ListedTool {
  nlohmann::json record;
  std::string name() const;
  // The description, or nullopt when the server gave none.
  std::optional<std::string> description() const;
};

inline constexpr std::string_view kClientName = "orvalo-mcp-client";
inline constexpr std::string_view kClientProtocolVersion = "2025-06-18";

class McpClient {
 public:
  // Starts `config.command` (looked up on PATH when it has no slash) with `config.args`, the
  // application's environment with every `config.env` pair added, our working folder and standard
  // error. The error (Kind::Spawn) carries the system's text.
  static std::expected<std::unique_ptr<McpClient>, ClientError> spawn(const settings::McpServerConfig& config);
  ~McpClient();
  McpClient(const McpClient&) = delete;
  McpClient& operator=(const McpClient&) = delete;

  // initialize (our protocol version, empty capabilities, our name and the build's version), then the
  // initialized notification.
  std::expected<void, ClientError> initialize(Deadline deadline);
  // tools/list, page after page while the answer carries a nextCursor.
  std::expected<std::vector<ListedTool>, ClientError> list_tools(Deadline deadline);
  // tools/call with `arguments` when given; the result object as received.
  std::expected<nlohmann::json, ClientError> call_tool(const std::string& name,
                                                       const std::optional<nlohmann::json>& arguments,
                                                       Deadline deadline);
  // One request; its `result`, or the error (Kind::Remote for an error answer: "MCP error {code}: {message}").
  std::expected<nlohmann::json, ClientError> request(const std::string& method, const nlohmann::json& params,
                                                     Deadline deadline);

  pid_t pid() const { return pid_; }

 private:
  McpClient() = default;
  std::expected<void, ClientError> write_line(std::string line, Deadline deadline);
  // Waits for output until `deadline` and hands on every complete line; the reason when the
  // connection ended. Called by one waiter at a time (`reading_`), without `mutex_`.
  std::optional<std::string> read_some(Deadline deadline);
  void on_line(const std::string& line);
  void shut_down();

  struct Waiter {
    std::optional<nlohmann::json> answer;  // the whole response message
  };

  pid_t pid_ = -1;
  int to_child_ = -1;     // write end of the child's stdin
  int from_child_ = -1;   // read end of the child's stdout
  std::string partial_;   // output after the last line feed (only the reading waiter touches it)

  std::mutex write_mutex_;
  bool write_broken_ = false;  // a line was cut off half-way (guarded by write_mutex_)

  std::mutex mutex_;  // guards what follows
  std::condition_variable answered_;
  std::map<std::int64_t, std::shared_ptr<Waiter>> waiting_;
  std::int64_t next_id_ = 1;
  std::optional<std::string> closed_;  // why the connection ended, once it has
  bool reading_ = false;               // a waiter is reading the child's output
};

}  // namespace orvalo::managers::mcp
