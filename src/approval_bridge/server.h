// The approval server: `orvalo --approve-serve`, a short-lived process Claude Code starts as its
// permission-prompt tool. It serves MCP on standard input and output with one tool, `approve`,
// and forwards each call over one loopback connection to the running application's approval
// listener (port and token from ORVALO_APPROVAL_PORT and ORVALO_APPROVAL_TOKEN), turning the
// answer into Claude Code's decision: {"behavior":"allow","updatedInput":<input>} or the deny.
//
//   return approve_serve();   // from the process entry, before anything else starts
//
// Without a usable endpoint every call is denied without contacting anything. Standard output
// carries only MCP; the only other output is one line on standard error when the runtime or the
// handshake fails (status 1). No settings, shell or log file. Requests are read and answered on
// one thread; each call that asks the application waits on a thread of its own (the session's
// job), and the answers are written, each whole, by that one thread, in the order they are ready.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "approval_bridge/listener.h"
#include "mcp_server/session.h"

namespace orvalo::approval_bridge {

inline constexpr const char* kPortEnv = "ORVALO_APPROVAL_PORT";
inline constexpr const char* kTokenEnv = "ORVALO_APPROVAL_TOKEN";
inline constexpr std::string_view kDenyMessage =
    "The user did not allow this in Orvalo. Do not try to reach it another way.";

// The endpoint from the two variables' values (null when unset): a decimal port 0..65535 (an
// optional leading "+"), a non-empty token, both valid UTF-8.
std::optional<ApprovalEndpoint> endpoint_from(const char* port, const char* token);

struct AskLimits {
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds answer{100000};
};

// One exchange with the listener; true only for an answer object whose "approved" is true. The
// error texts never leave the process.
std::expected<bool, std::string> ask_running_app(const ApprovalEndpoint& endpoint, std::string_view tool_name,
                                                 const nlohmann::json& input, AskLimits limits = {});

// The decision object for Claude Code.
nlohmann::json permission_decision(bool allowed, const nlohmann::json& input);

class ApprovalServer final : public mcp_server::RequestHandler {
 public:
  explicit ApprovalServer(std::optional<ApprovalEndpoint> endpoint) : endpoint_(std::move(endpoint)) {}
  nlohmann::json initialize(const nlohmann::json& params) override;
  std::expected<nlohmann::json, mcp_server::RpcError> handle(const std::string& method,
                                                             const nlohmann::json& params) override;
  // A call of `approve` that will ask the application runs as a job of its own, so that calls
  // overlapping it (another `approve`, a `ping`) are read and answered independently.
  std::optional<Job> deferred(const std::string& method, const nlohmann::json& params) override;

  static nlohmann::json tool_listing();

 private:
  std::optional<ApprovalEndpoint> endpoint_;
};

// Serves one MCP connection on the two descriptors; 0 once it has ended after the handshake, 1
// (with a line on standard error) when the handshake failed.
int run_approval_server(std::optional<ApprovalEndpoint> endpoint, int in_fd, int out_fd);

int approve_serve();

}  // namespace orvalo::approval_bridge
