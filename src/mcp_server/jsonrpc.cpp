/*
 * Translates between single lines of text and JSON-RPC messages, keeping no state between calls.
 * parse_line() checks syntax, then the outer shape, then the version, and lets the presence of
 * `method` decide between a call and a response. Refusals after the syntax check go through
 * invalid(), which keeps the id if it is usable. The *_line functions build the opposite direction
 * and leave the line feed to the sender.
 */
#include "mcp_server/jsonrpc.h"

#include "core/json/codec.h"
#include "core/json/positional_record.h"

namespace orvalo::mcp_server::jsonrpc {

namespace cjson = ::orvalo::core::json;

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  return cjson::find_member(object, key);
}

bool is_blank(std::string_view line) {
  // An empty line also yields npos and so counts as blank.
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

namespace {

// Null is not accepted, so a call with "id": null is refused rather than taken for a notification.
bool valid_id(const nlohmann::json& id) { return id.is_string() || id.is_number(); }

// `id` may be null. An id of the wrong type, such as an object, is answered as null instead of
// being echoed.
LineError invalid(std::string message, const nlohmann::json* id) {
  LineError e{kInvalidRequest, std::move(message), nullptr};
  if (id && valid_id(*id)) e.id = *id;
  return e;
}

}  // namespace

std::expected<Message, LineError> parse_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  nlohmann::json v;
  if (auto st = cjson::detail::parse_strict(line, v); !st)
    return std::unexpected(LineError{kParseError, "Parse error: " + st.error().message, nullptr});
  if (v.is_array()) return std::unexpected(invalid("Invalid Request: batches are not supported", nullptr));
  if (!v.is_object()) return std::unexpected(invalid("Invalid Request: a message is a JSON object", nullptr));

  // Looked up before the version check so that a refusal there can still name the request.
  const nlohmann::json* id = member(v, "id");
  const nlohmann::json* version = member(v, "jsonrpc");
  // The type test must come first, since get_ref throws when the value is not a string.
  if (!version || !version->is_string() || version->get_ref<const std::string&>() != "2.0")
    return std::unexpected(invalid("Invalid Request: jsonrpc must be \"2.0\"", id));

  Message m;
  // `method` takes precedence: a message that also carries `result` is still read as a call.
  if (const nlohmann::json* method = member(v, "method")) {
    if (!method->is_string()) return std::unexpected(invalid("Invalid Request: method must be a string", id));
    m.method = method->get_ref<const std::string&>();
    if (const nlohmann::json* params = member(v, "params")) m.params = *params;
    // An explicit null passes and looks the same as absent params; a bare string or number is
    // refused.
    if (!m.params.is_null() && !m.params.is_object() && !m.params.is_array())
      return std::unexpected(invalid("Invalid Request: params must be an object or an array", id));
    if (!id) {
      m.kind = Kind::Notification;
      return m;
    }
    if (!valid_id(*id)) return std::unexpected(invalid("Invalid Request: id must be a string or a number", nullptr));
    m.kind = Kind::Request;
    m.id = *id;
    return m;
  }
  // A response to a request of ours.
  const nlohmann::json* result = member(v, "result");
  const nlohmann::json* error = member(v, "error");
  // The id must be present but its type is not tested, as JSON-RPC lets an error response carry a
  // null id. A `result` whose value is null still counts as present.
  if (!id || (!result && !error)) return std::unexpected(invalid("Invalid Request: no method", id));
  m.kind = Kind::Response;
  m.id = *id;
  if (result) m.result = *result;
  if (error) m.error = *error;
  return m;
}

namespace {

// The default form is compact and escapes line feeds inside strings, so the output stays on one
// line.
std::string dump(const nlohmann::json& v) { return v.dump(); }

}  // namespace

std::string result_line(const nlohmann::json& id, const nlohmann::json& result) {
  nlohmann::json msg = {{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
  return dump(msg);
}

std::string error_line(const nlohmann::json& id, int code, std::string_view message) {
  nlohmann::json msg = {{"jsonrpc", "2.0"},
                        {"id", id},
                        {"error", {{"code", code}, {"message", std::string(message)}}}};
  // The message may quote what the peer sent (a tool name, a cursor): never refuse to answer
  // because of bytes that are not UTF-8.
  return msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string request_line(const nlohmann::json& id, std::string_view method, const nlohmann::json& params) {
  nlohmann::json msg = {{"jsonrpc", "2.0"}, {"id", id}, {"method", std::string(method)}};
  // Null means no params, mirroring how parse_line() reports their absence.
  if (!params.is_null()) msg["params"] = params;
  return dump(msg);
}

std::string notification_line(std::string_view method, const nlohmann::json& params) {
  nlohmann::json msg = {{"jsonrpc", "2.0"}, {"method", std::string(method)}};
  if (!params.is_null()) msg["params"] = params;
  return dump(msg);
}

}  // namespace orvalo::mcp_server::jsonrpc
