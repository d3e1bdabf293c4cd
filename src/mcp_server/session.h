// The server side of one MCP connection over a LineChannel: the handshake, then one answer per
// request until the input ends. What the server offers comes from a RequestHandler, so the meeting
// archive server and the approval server share this code.
//
//   boost::asio::io_context io(1);
//   LineChannel channel(io, STDIN_FILENO, STDOUT_FILENO);
//   ServerSession session(channel, handler);
//   session.start();
//   io.run();
//   if (!session.outcome().established) fail(session.outcome().failure);
//
// Handshake: `ping` is answered at any time; the first other request must be `initialize`
// (answered with handler.initialize()), then the client's `notifications/initialized` completes
// the handshake. The input ending before that, or another request in its place, fails it (the
// request is answered with an error first, then nothing more is read).
// After the handshake every request gets exactly one answer (ids echoed as sent), notifications
// and the peer's responses get none, and a line that is no message is answered with the JSON-RPC
// parse or invalid-request error. An answer that cannot be written as JSON (text that is not
// UTF-8) becomes -32603 "fail to serialize response to json".
// Single-threaded: everything runs on the channel's io_context thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "mcp_server/line_channel.h"
#include "mcp_server/rpc_error.h"

namespace orvalo::mcp_server {

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // The result of `initialize` (`params` as the client sent them).
  virtual nlohmann::json initialize(const nlohmann::json& params) = 0;
  // The answer to one request after the handshake (`initialize` and `ping` included).
  virtual std::expected<nlohmann::json, RpcError> handle(const std::string& method, const nlohmann::json& params) = 0;

  // A request whose answer takes long to come, as a job the session runs off its thread instead
  // of calling handle(); nullopt (the default) for every request answered at once. The job must
  // own everything it uses: it may outlive the handler and the session.
  using Job = std::function<std::expected<nlohmann::json, RpcError>()>;
  virtual std::optional<Job> deferred(const std::string& method, const nlohmann::json& params) {
    (void)method;
    (void)params;
    return std::nullopt;
  }
};

struct SessionOutcome {
  bool ended = false;         // the connection is over
  bool established = false;   // the handshake completed
  std::string failure;        // why the handshake failed ("connection closed: initialize request")
};

class ServerSession {
 public:
  ServerSession(LineChannel& channel, RequestHandler& handler) : channel_(channel), handler_(handler) {}
  ~ServerSession();
  ServerSession(const ServerSession&) = delete;
  ServerSession& operator=(const ServerSession&) = delete;
  void start();
  const SessionOutcome& outcome() const { return outcome_; }
  // When set (before start), jobs still running when the input ends after the handshake are
  // still answered: each keeps the io_context running until its answer is written. Otherwise
  // (the default) their answers are dropped.
  void answer_after_end(bool on) { answer_after_end_ = on; }

  // The answer line to one request (exposed for tests): the handler's result or error, or the
  // serialisation error.
  static std::string answer_line(const nlohmann::json& id, const std::expected<nlohmann::json, RpcError>& answer);

 private:
  enum class Stage { AwaitInitialize, AwaitInitialized, Serving, Done };
  void on_line(std::string line);
  void on_end(const std::string& reason);
  void fail(std::string why);
  void run_job(nlohmann::json id, RequestHandler::Job job);
  void finish_job(const nlohmann::json& id, const std::expected<nlohmann::json, RpcError>& answer);
  void cancel_job(const nlohmann::json& params);

  // What a job's thread needs to hand its answer back: the io_context while the session lives.
  struct Link;

  LineChannel& channel_;
  RequestHandler& handler_;
  Stage stage_ = Stage::AwaitInitialize;
  SessionOutcome outcome_;
  std::shared_ptr<Link> link_;
  bool answer_after_end_ = false;
  std::multiset<std::string> running_;  // the ids (as compact JSON) of the jobs still to be answered
};

}  // namespace orvalo::mcp_server
