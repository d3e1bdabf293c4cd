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
// The child runs in a process group of its own, so that ending it also ends what a launcher (npx,
// uvx, a shell) started. A watching thread waits for the child: when it ends on its own (a crash,
// an exit) the rest of its group is killed and it is reaped at once, `ended()` turns true and
// every waiting request fails with "connection closed". Ending a client closes the child's input,
// gives it kInputGrace to leave, then sends its group SIGTERM, and SIGKILL after kTermGrace;
// end_clients does this for several clients at once, so that they share the grace periods.
//
// A tool listing keeps at most kMaxListedTools tools and kMaxListedToolBytes of their records and
// asks for at most kMaxListPages pages; what is beyond is left out with a warning.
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
#include <thread>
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

inline constexpr std::size_t kMaxListedTools = 1000;
inline constexpr std::size_t kMaxListedToolBytes = std::size_t{16} << 20;  // the records as JSON text
inline constexpr int kMaxListPages = 20;
inline constexpr auto kInputGrace = std::chrono::milliseconds(300);
inline constexpr auto kTermGrace = std::chrono::milliseconds(700);

class McpClient;
// Ends the children of `clients` together (closed input, SIGTERM, SIGKILL, each stage's grace
// shared by all); returns once every child has been reaped or, for a child that outlives SIGKILL,
// after a further kTermGrace.
void end_clients(const std::vector<McpClient*>& clients);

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
  // True once the child has ended and been reaped (on its own or by ending the client).
  bool ended() const;
  // Makes every waiting and later request fail with Kind::Closed and `reason` at once (a waiter
  // blocked on the child's pipes included); the child keeps running until the client ends. Safe
  // from any thread, also while requests wait.
  void abort(const std::string& reason);

 private:
  friend void end_clients(const std::vector<McpClient*>& clients);
  // What the watching thread and the ending share; it may outlive the client (a child that
  // does not end even after SIGKILL leaves its watcher detached).
  struct Child {
    std::mutex mutex;
    std::condition_variable changed;
    pid_t pid = -1;
    bool reaped = false;  // guarded by mutex: once true the pid is no longer ours to signal
  };

  McpClient() = default;
  void close_input();
  // Sends `signal` to the child's group unless it has been reaped.
  void signal_group(int signal);
  bool wait_reaped(Deadline deadline);
  void on_child_ended(int status);
  std::expected<void, ClientError> write_line(std::string line, Deadline deadline);
  // Waits for output until `deadline` and hands on every complete line; the reason when the
  // connection ended. Called by one waiter at a time (`reading_`), without `mutex_`.
  std::optional<std::string> read_some(Deadline deadline);
  void on_line(const std::string& line);
  void shut_down();

  struct Waiter {
    std::optional<nlohmann::json> answer;  // the whole response message
  };

  std::string name_;      // the configured server name (log lines)
  pid_t pid_ = -1;
  int to_child_ = -1;     // write end of the child's stdin
  int from_child_ = -1;   // read end of the child's stdout
  int wake_ = -1;         // an eventfd that turns readable for good on abort
  std::shared_ptr<Child> child_;
  std::thread watcher_;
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
