/*
 * Turns input lines into JSON-RPC answers, guided by a stage that only moves forward, from the
 * handshake to Serving to Done. on_line answers quick requests at once through the handler; a
 * deferred one goes to run_job, whose detached thread posts the result back to the io_context,
 * where finish_job sends it. running_ holds the ids still owed an answer, so removing an id is all
 * it takes to cancel. It is touched on the io_context thread only, while the mutex-guarded Link is
 * the job threads' way back to the session.
 */
#include "mcp_server/session.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "mcp_server/jsonrpc.h"

namespace orvalo::mcp_server {

namespace {

constexpr const char* kSerializeFailed = "fail to serialize response to json";

}  // namespace

struct ServerSession::Link {
  std::mutex mutex;
  boost::asio::io_context* io = nullptr;  // null once the session is gone
  ServerSession* session = nullptr;
};

// Job threads are detached and may still be running, so the pointers are cleared under the mutex.
// This waits for a thread that is just posting and makes later ones drop their answer. link_ is
// null when no job was ever started.
ServerSession::~ServerSession() {
  if (!link_) return;
  std::lock_guard lock(link_->mutex);
  link_->io = nullptr;
  link_->session = nullptr;
}

void ServerSession::run_job(nlohmann::json id, RequestHandler::Job job) {
  if (!link_) {
    link_ = std::make_shared<Link>();
    link_->io = &channel_.context();
    link_->session = this;
  }
  // The dumped form keeps id 1 and id "1" apart. Two running jobs with the same id have an entry
  // each.
  const std::string key = id.dump();
  running_.insert(key);
  // Keeps io_context::run() going until the answer has been handed to the channel.
  std::shared_ptr<void> keep_running;
  if (answer_after_end_)
    keep_running = std::make_shared<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
        channel_.context().get_executor());
  try {
    // The thread captures no `this`, as it may outlive the session. id is copied, not moved,
    // because the catch below still needs it.
    std::thread([link = link_, id, job = std::move(job), keep_running]() mutable {
      // This value stands when the job throws something other than a std::exception. Nothing may
      // escape the thread function, as that would end the process.
      std::expected<nlohmann::json, RpcError> answer = std::unexpected(RpcError{jsonrpc::kInternalError, "job failed"});
      try {
        answer = job();
      } catch (const std::exception& e) {
        answer = std::unexpected(RpcError{jsonrpc::kInternalError, e.what()});
      } catch (...) {
      }
      // Held across the post, so the session's destructor cannot finish, and the io_context cannot
      // go after it, in between.
      std::lock_guard lock(link->mutex);
      if (!link->io) return;
      boost::asio::post(*link->io, [link, id = std::move(id), answer = std::move(answer), keep_running] {
        ServerSession* session = nullptr;
        {
          std::lock_guard inner(link->mutex);
          session = link->session;
        }
        if (session) session->finish_job(id, answer);
      });
    }).detach();
  } catch (const std::system_error& e) {
    running_.erase(running_.find(key));
    channel_.send(jsonrpc::error_line(id, jsonrpc::kInternalError, e.what()));
  }
}

void ServerSession::finish_job(const nlohmann::json& id, const std::expected<nlohmann::json, RpcError>& answer) {
  // Cancelled by the client, or the connection is over: nobody waits for this answer.
  auto it = running_.find(id.dump());
  if (it == running_.end()) return;
  // Erasing by iterator removes one entry, so a second job with the same id still gets its answer.
  running_.erase(it);
  if (stage_ == Stage::Done && !(answer_after_end_ && outcome_.established)) return;
  channel_.send(answer_line(id, answer));
}

void ServerSession::cancel_job(const nlohmann::json& params) {
  const nlohmann::json* id = jsonrpc::member(params, "requestId");
  // Erasing by key removes every entry with that id. The job itself runs on, and finish_job then
  // drops its result.
  if (id) running_.erase(id->dump());
}

std::string ServerSession::answer_line(const nlohmann::json& id, const std::expected<nlohmann::json, RpcError>& answer) {
  if (!answer) return jsonrpc::error_line(id, answer.error().code, answer.error().message);
  try {
    return jsonrpc::result_line(id, *answer);
  } catch (const nlohmann::json::exception&) {
    return jsonrpc::error_line(id, jsonrpc::kInternalError, kSerializeFailed);
  }
}

void ServerSession::start() {
  channel_.start([this](std::string line) { on_line(std::move(line)); },
                 [this](std::string reason) { on_end(reason); });
}

void ServerSession::fail(std::string why) {
  // With the stage at Done, lines still arriving are ignored and a later on_end cannot overwrite
  // the failure.
  stage_ = Stage::Done;
  outcome_.ended = true;
  outcome_.established = false;
  outcome_.failure = std::move(why);
  channel_.close_input();
}

void ServerSession::on_end(const std::string& reason) {
  if (stage_ == Stage::Done) return;
  if (stage_ == Stage::AwaitInitialize) {
    // The compared text must match the reason the channel gives for a plain end of input; other
    // reasons are passed on as they are.
    fail(reason == "end of input" ? "connection closed: initialize request" : reason);
    return;
  }
  if (stage_ == Stage::AwaitInitialized) {
    fail(reason == "end of input" ? "connection closed: initialized notification" : reason);
    return;
  }
  stage_ = Stage::Done;
  outcome_.ended = true;
  outcome_.established = true;
}

void ServerSession::on_line(std::string line) {
  // Blank lines get no answer and do not disturb the handshake.
  if (stage_ == Stage::Done || jsonrpc::is_blank(line)) return;
  auto msg = jsonrpc::parse_line(line);
  if (!msg) {
    channel_.send(jsonrpc::error_line(msg.error().id, msg.error().code, msg.error().message));
    if (stage_ == Stage::AwaitInitialize) fail("expected initialize request, got a line that is no JSON-RPC message");
    else if (stage_ == Stage::AwaitInitialized)
      fail("expected initialized notification, got a line that is no JSON-RPC message");
    return;
  }
  if (msg->kind == jsonrpc::Kind::Response) return;  // we send no requests of our own
  if (msg->kind == jsonrpc::Kind::Notification) {
    // A notification that does not fit the stage is ignored: an early notifications/initialized
    // neither advances nor fails the handshake.
    if (stage_ == Stage::AwaitInitialized && msg->method == "notifications/initialized") stage_ = Stage::Serving;
    else if (stage_ == Stage::Serving && msg->method == "notifications/cancelled") cancel_job(msg->params);
    return;
  }
  // A request.
  if (msg->method == "ping" && stage_ != Stage::Serving) {
    channel_.send(jsonrpc::result_line(msg->id, nlohmann::json::object()));
    return;
  }
  switch (stage_) {
    case Stage::AwaitInitialize:
      if (msg->method != "initialize") {
        channel_.send(jsonrpc::error_line(msg->id, jsonrpc::kInvalidRequest,
                                          "expected initialize request, got " + msg->method));
        fail("expected initialize request, got " + msg->method);
        return;
      }
      channel_.send(answer_line(msg->id, handler_.initialize(msg->params)));
      stage_ = Stage::AwaitInitialized;
      return;
    case Stage::AwaitInitialized:
      channel_.send(jsonrpc::error_line(msg->id, jsonrpc::kInvalidRequest,
                                        "expected initialized notification, got " + msg->method));
      fail("expected initialized notification, got request " + msg->method);
      return;
    case Stage::Serving:
      // deferred() is asked first; handle() sees only the requests it declines.
      if (auto job = handler_.deferred(msg->method, msg->params)) {
        run_job(msg->id, std::move(*job));
        return;
      }
      channel_.send(answer_line(msg->id, handler_.handle(msg->method, msg->params)));
      return;
    case Stage::Done:
      return;
  }
}

}  // namespace orvalo::mcp_server
