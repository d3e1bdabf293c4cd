// JSON-RPC 2.0 messages as the MCP stdio transport carries them: one message per line, UTF-8,
// no embedded line feed. This file knows nothing of MCP methods; the server session, the approval
// server and the MCP client all read and write their lines through it.
//
//   auto msg = jsonrpc::parse_line(line);                  // a request, notification or response
//   if (!msg) send(jsonrpc::error_line(nullptr, msg.error().code, msg.error().message));
//   else if (msg->kind == jsonrpc::Kind::Request)
//     send(jsonrpc::result_line(msg->id, result));         // the id exactly as the peer sent it
//
// Parsing is strict about repeated keys: inside `params` a key given twice stays visible to the
// record decoders of core/json (see kDuplicateMarker there), so a parameter record can refuse it.
// Stateless; safe from any thread.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orvalo::mcp_server::jsonrpc {

// The standard error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

enum class Kind { Request, Notification, Response };

struct Message {
  Kind kind = Kind::Request;
  nlohmann::json id;       // requests and responses: the id as sent (number or string)
  std::string method;      // requests and notifications
  nlohmann::json params;   // absent params: null
  // Responses: `result`, or `error` (an object with code and message).
  std::optional<nlohmann::json> result;
  std::optional<nlohmann::json> error;
};

// Why a line is not a message; `id` is the request's id when one could be read (else null), so
// the answer can name it.
struct LineError {
  int code = kParseError;
  std::string message;
  nlohmann::json id;
};

// Reads one line (without its line feed; a trailing carriage return is ignored).
std::expected<Message, LineError> parse_line(std::string_view line);

// True for a line holding only blanks (skipped by readers).
bool is_blank(std::string_view line);

// Serialised messages, each a single line without the line feed. They throw
// nlohmann::json::type_error when a value holds text that is not UTF-8 (the caller decides).
std::string result_line(const nlohmann::json& id, const nlohmann::json& result);
std::string error_line(const nlohmann::json& id, int code, std::string_view message);
std::string request_line(const nlohmann::json& id, std::string_view method, const nlohmann::json& params);
std::string notification_line(std::string_view method, const nlohmann::json& params);

// A member of `object` (nullptr when absent or `object` is no object). Unlike operator[] it never
// inserts and ignores the markers strict parsing leaves for repeated keys.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);

}  // namespace orvalo::mcp_server::jsonrpc
