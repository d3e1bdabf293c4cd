#include "approval_bridge/server.h"

#include <unistd.h>

#include <array>

#include <boost/asio.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "core/strings.h"
#include "core/unicode.h"
#include "mcp_server/identity.h"
#include "mcp_server/jsonrpc.h"
#include "mcp_server/line_channel.h"

namespace orvalo::approval_bridge {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using mcp_server::RpcError;

constexpr std::string_view kToolName = "approve";
constexpr std::string_view kToolDescription =
    "Ask the Orvalo user to allow or deny one tool use. Returns Claude Code's permission decision as JSON.";

void print_error(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

const nlohmann::json& approve_schema() {
  static const nlohmann::json schema = {
      {"$schema", "https://json-schema.org/draft/2020-12/schema"},
      {"title", "ApproveParams"},
      {"description", "Claude Code's permission-prompt request."},
      {"type", "object"},
      {"properties",
       {{"tool_name", {{"description", "The tool Claude Code wants to use, e.g. \"WebFetch\" or \"Bash\"."},
                       {"type", "string"}}},
        {"input", {{"description", "That tool's input, exactly as the agent requested it."}}},
        {"tool_use_id",
         {{"description", "Claude Code's id for the tool use."}, {"type", {"string", "null"}}, {"default", nullptr}}}}},
      {"required", {"tool_name"}}};
  return schema;
}

struct ApproveParams {
  std::string tool_name;
  nlohmann::json input;  // null when missing
};

std::expected<ApproveParams, std::string> decode_params(const nlohmann::json& arguments) {
  if (!arguments.is_object()) return std::unexpected(std::string("invalid type: expected struct ApproveParams"));
  const nlohmann::json* tool = mcp_server::jsonrpc::member(arguments, "tool_name");
  if (!tool) return std::unexpected(std::string("missing field `tool_name`"));
  if (!tool->is_string()) return std::unexpected(std::string("invalid type: tool_name must be a string"));
  const nlohmann::json* id = mcp_server::jsonrpc::member(arguments, "tool_use_id");
  if (id && !id->is_null() && !id->is_string())
    return std::unexpected(std::string("invalid type: tool_use_id must be a string or null"));
  ApproveParams p{tool->get<std::string>(), nullptr};
  if (const nlohmann::json* input = mcp_server::jsonrpc::member(arguments, "input")) p.input = *input;
  return p;
}

// The arguments of a call of `approve` ("tools/call" whose name has been checked).
std::expected<ApproveParams, RpcError> decode_call(const nlohmann::json& params) {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  const nlohmann::json* arguments = mcp_server::jsonrpc::member(params, "arguments");
  if (!arguments || arguments->is_null()) arguments = &kEmpty;
  auto p = decode_params(*arguments);
  if (!p) return std::unexpected(RpcError{mcp_server::jsonrpc::kInvalidParams, "failed to deserialize parameters: " + p.error()});
  return *p;
}

// The tool result that carries the decision.
nlohmann::json decision_result(bool allowed, const nlohmann::json& input);

}  // namespace

std::optional<ApprovalEndpoint> endpoint_from(const char* port, const char* token) {
  if (port == nullptr || token == nullptr) return std::nullopt;
  std::string_view p(port), t(token);
  if (!core::is_valid_utf8(p) || !core::is_valid_utf8(t) || t.empty()) return std::nullopt;
  if (p.starts_with('+')) p.remove_prefix(1);
  if (p.empty() || p.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return ApprovalEndpoint{static_cast<std::uint16_t>(value), std::string(t)};
}

std::expected<bool, std::string> ask_running_app(const ApprovalEndpoint& endpoint, std::string_view tool_name,
                                                 const nlohmann::json& input, AskLimits limits) {
  asio::io_context io(1);
  tcp::socket socket(io);
  const tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), endpoint.port);

  // Each step runs the context until its operation completes or its limit passes.
  auto run_until = [&](bool& done, std::chrono::milliseconds limit) {
    io.restart();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < deadline)
      io.run_one_until(deadline);
    if (!done) {
      boost::system::error_code ignored;
      socket.close(ignored);
      io.restart();
      io.run();  // lets the cancelled operation finish
    }
    return done;
  };

  boost::system::error_code ec;
  bool done = false;
  socket.async_connect(where, [&](const boost::system::error_code& e) {
    ec = e;
    done = true;
  });
  if (!run_until(done, limits.connect)) return std::unexpected(std::string("the app did not answer the connection"));
  if (ec) return std::unexpected("could not reach the app: " + ec.message());

  const std::string line =
      nlohmann::json{{"token", endpoint.token}, {"tool_name", tool_name}, {"input", input}}.dump(
          -1, ' ', false, nlohmann::json::error_handler_t::replace) +
      "\n";
  done = false;
  asio::async_write(socket, asio::buffer(line), [&](const boost::system::error_code& e, std::size_t) {
    ec = e;
    done = true;
  });
  if (!run_until(done, limits.connect) || ec)
    return std::unexpected("could not send the request: " + (ec ? ec.message() : std::string("timed out")));

  std::string answer;
  std::array<char, 8192> buffer{};
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + limits.answer;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(std::string("no answer in time"));
    done = false;
    std::size_t got = 0;
    socket.async_read_some(asio::buffer(buffer), [&](const boost::system::error_code& e, std::size_t n) {
      ec = e;
      got = n;
      done = true;
    });
    if (!run_until(done, left)) return std::unexpected(std::string("no answer in time"));
    answer.append(buffer.data(), got);
    if (answer.find('\n') != std::string::npos) {
      answer.resize(answer.find('\n'));
      ended = true;
    } else if (ec == asio::error::eof) {
      ended = true;
    } else if (ec) {
      return std::unexpected("could not read the answer: " + ec.message());
    }
  }
  auto value = nlohmann::json::parse(core::unicode_trim(answer), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return false;
  auto approved = value.find("approved");
  return approved != value.end() && approved->is_boolean() && approved->get<bool>();
}

nlohmann::json permission_decision(bool allowed, const nlohmann::json& input) {
  if (allowed) return {{"behavior", "allow"}, {"updatedInput", input}};
  return {{"behavior", "deny"}, {"message", kDenyMessage}};
}

namespace {

nlohmann::json decision_result(bool allowed, const nlohmann::json& input) {
  const std::string text = permission_decision(allowed, input).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json{{"content", nlohmann::json::array({{{"type", "text"}, {"text", text}}})}, {"isError", false}};
}

// A call of `approve` with usable arguments and an endpoint to ask: the answer waits for a person.
bool asks_the_app(const std::optional<ApprovalEndpoint>& endpoint, const std::string& method, const nlohmann::json& params) {
  if (!endpoint || method != "tools/call") return false;
  const nlohmann::json* name = mcp_server::jsonrpc::member(params, "name");
  return name && name->is_string() && name->get_ref<const std::string&>() == kToolName && decode_call(params).has_value();
}

}  // namespace

std::optional<mcp_server::RequestHandler::Job> ApprovalServer::deferred(const std::string& method,
                                                                       const nlohmann::json& params) {
  if (!asks_the_app(endpoint_, method, params)) return std::nullopt;
  // The job owns copies of what it uses; other requests are read and answered meanwhile.
  return Job([endpoint = *endpoint_, call = *decode_call(params)]() -> std::expected<nlohmann::json, RpcError> {
    return decision_result(ask_running_app(endpoint, call.tool_name, call.input).value_or(false), call.input);
  });
}

nlohmann::json ApprovalServer::tool_listing() {
  return {{"tools", nlohmann::json::array({{{"name", kToolName},
                                            {"description", kToolDescription},
                                            {"inputSchema", approve_schema()}}})}};
}

nlohmann::json ApprovalServer::initialize(const nlohmann::json&) {
  return {{"protocolVersion", mcp_server::kProtocolVersion},
          {"capabilities", {{"tools", {{"listChanged", false}}}}},
          {"serverInfo", {{"name", mcp_server::kServerName}, {"version", ORVALO_VERSION}}}};
}

std::expected<nlohmann::json, RpcError> ApprovalServer::handle(const std::string& method,
                                                               const nlohmann::json& params) {
  namespace rpc = mcp_server::jsonrpc;
  if (method == "initialize") return initialize(params);
  if (method == "ping") return nlohmann::json::object();
  if (method == "tools/list") return tool_listing();
  if (method == "tools/call") {
    const nlohmann::json* name = rpc::member(params, "name");
    if (!name || !name->is_string())
      return std::unexpected(RpcError{rpc::kInvalidParams, name ? "failed to deserialize parameters: invalid type: name must be a string"
                                                               : "failed to deserialize parameters: missing field `name`"});
    if (name->get_ref<const std::string&>() != kToolName) return std::unexpected(RpcError{rpc::kInvalidParams, "tool not found"});
    auto p = decode_call(params);
    if (!p) return std::unexpected(p.error());
    return decision_result(endpoint_ ? ask_running_app(*endpoint_, p->tool_name, p->input).value_or(false) : false,
                           p->input);
  }
  if (method == "prompts/list") return nlohmann::json{{"prompts", nlohmann::json::array()}};
  if (method == "resources/list") return nlohmann::json{{"resources", nlohmann::json::array()}};
  if (method == "resources/templates/list") return nlohmann::json{{"resourceTemplates", nlohmann::json::array()}};
  return std::unexpected(RpcError{rpc::kMethodNotFound, method});
}

int run_approval_server(std::optional<ApprovalEndpoint> endpoint, int in_fd, int out_fd) {
  std::unique_ptr<asio::io_context> io;
  try {
    io = std::make_unique<asio::io_context>(1);
  } catch (const std::exception& e) {
    print_error(std::string("approval serve could not build its runtime: ") + e.what() + "\n");
    return 1;
  }
  ApprovalServer server(std::move(endpoint));
  mcp_server::SessionOutcome outcome;
  {
    mcp_server::LineChannel channel(*io, in_fd, out_fd);
    mcp_server::ServerSession session(channel, server);
    // A call under way when Claude Code closes its side is still answered.
    session.answer_after_end(true);
    session.start();
    io->run();
    outcome = session.outcome();
  }
  if (!outcome.established) {
    print_error("approval serve failed: " + (outcome.failure.empty() ? std::string("connection ended") : outcome.failure) +
                "\n");
    return 1;
  }
  return 0;
}

int approve_serve() {
  return run_approval_server(endpoint_from(std::getenv(kPortEnv), std::getenv(kTokenEnv)), STDIN_FILENO,
                             STDOUT_FILENO);
}

}  // namespace orvalo::approval_bridge
