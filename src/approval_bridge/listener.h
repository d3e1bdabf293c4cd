// The approval listener: the running application's loopback endpoint through which a coding
// agent's permission hook (the approval server, `orvalo --approve-serve`) asks the user to allow
// one tool use. One connection carries one request line {token, tool_name, input} (at most 65,536
// bytes, within 5 s) and gets one answer line {"approved":true|false}. Shell commands ("Bash") and
// page fetches ("WebFetch") are asked about on the overlay unless the user already allowed the
// same request with remembering on; everything else is denied.
//
//   auto listener = start_approval_listener(runtime, &app, {.settings = store, .prompt = overlay_prompter(app)});
//   if (!listener) logging::warn(..., "approval listener failed to start: {} ...", listener.error());
//   approval_endpoint();   // {port, token} for the agent's command line, once listening
//
// Request keys: "command:" + the trimmed command (none for a risky one, see agent_ladder),
// "fetch:" + the address's host; they are kept in `agent_allowed_requests` (oldest first, at most
// 500) through one settings update each, so two Allows at the same time keep both.
// The token never reaches a log line or a file. Connections are handled on the runtime: reading
// and writing on its io_context, the decision (settings) on its blocking pool; the wait for the
// person occupies no thread of either (the prompt calls back), so any number of unanswered
// requests leave the runtime free. A request still waiting when the agent's run ends is answered
// no (withdraw_pending_approvals).
// Everything here is safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "settings/default_bindings.h"

namespace orvalo::runtime {
class Runtime;
}
namespace orvalo::shell {
class App;
}

namespace orvalo::approval_bridge {

inline constexpr std::size_t kMaxRequestBytes = 65536;
inline constexpr std::size_t kReadBufferBytes = 8192;
inline constexpr std::size_t kMaxAllowedRequests = 500;

struct ApprovalEndpoint {
  std::uint16_t port = 0;
  std::string token;
};

// A write-once cell for the endpoint; the process has one (approval_endpoint), tests their own.
class EndpointCell {
 public:
  // False when the cell was filled before (it keeps the first value).
  bool fill(ApprovalEndpoint endpoint);
  std::optional<ApprovalEndpoint> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<ApprovalEndpoint> value_;
};

EndpointCell& process_endpoint_cell();
// The running application's listener endpoint; nullopt until it listens.
std::optional<ApprovalEndpoint> approval_endpoint();
// The application the listener was started for (first start wins); nullptr before.
shell::App* approval_app_handle();

// What the listener asks the user: a shell command (kind "run_command") or a page to read (kind
// "fetch_url"), titled by whether an Allow will be remembered (builtin_tools::agent_prompt_kind);
// `primary` the program or host, `secondary` the whole command or address.
struct ApprovalAsk {
  std::string_view kind;       // a fixed text of agent_prompt_kind
  std::string_view title_key;  // a fixed text of agent_prompt_kind
  std::string primary;
  std::string secondary;
};
// Asks the user without waiting: `answer` is called once, on another thread, with the choice
// (false on time-out or when withdrawn). The result withdraws the question (it is answered no and
// its card closed); called after the answer it does nothing. No thread waits for the person.
using Answer = std::function<void(bool allowed)>;
using Withdraw = std::function<void()>;
using Prompter = std::function<Withdraw(const ApprovalAsk&, Answer)>;
// The overlay's permission prompt of `app` (builtin_tools::open_permission_prompt).
Prompter overlay_prompter(shell::App& app);

// Answers every request still waiting for the user with no and closes its card: the agent that
// asked has ended or was stopped. Returns how many were waiting.
std::size_t withdraw_pending_approvals();

struct BridgeRequest {
  std::string token;
  std::string tool_name;
  nlohmann::json input;  // null when missing
};
// One request line (white space around it ignored); nullopt when it is not a BridgeRequest.
std::optional<BridgeRequest> parse_bridge_request(std::string_view line);

// The host of an http or https address (quotes, brackets and parentheses around it ignored), in
// its serialised ASCII form; nullopt for anything else.
std::optional<std::string> http_url_host(std::string_view text);

// Adds `key` to `agent_allowed_requests` (the newest 500 kept); writes nothing when it is there.
void remember_allowed_request(settings::SettingsAccess& settings, std::string_view key);

struct ListenerOptions {
  std::shared_ptr<settings::SettingsAccess> settings;
  Prompter prompt;
  EndpointCell* cell = nullptr;                      // default: the process's
  std::chrono::milliseconds read_limit{5000};         // for the whole request
};

// The answer to one request line: `read_good` is false after a time-out or a connection error.
// Blocks until the prompt (if one is asked) answers; the listener itself never waits so.
bool decide_request(std::string_view text, bool read_good, std::string_view token, settings::SettingsAccess& settings,
                    const Prompter& prompt);

class ApprovalListener;

// Binds 127.0.0.1 on a free port, publishes {port, token} in the cell and accepts connections on
// the runtime until the returned listener is stopped or destroyed (the application keeps it for
// the whole run). Destroy it before the runtime: from then on a prompt answered late gives the
// runtime no work, and its connection closes unanswered. Errors: "could not bind the approval listener: …", "approval listener has no
// address: …", "the approval listener is already running".
std::expected<std::shared_ptr<ApprovalListener>, std::string> start_approval_listener(runtime::Runtime& runtime,
                                                                                      shell::App* app,
                                                                                      ListenerOptions options);

class ApprovalListener {
 public:
  virtual ~ApprovalListener() = default;
  virtual std::uint16_t port() const = 0;
  // Stops accepting; connections under way finish.
  virtual void stop() = 0;
};

}  // namespace orvalo::approval_bridge
