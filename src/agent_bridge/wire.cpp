#include "agent_bridge/wire.h"

#include <set>
#include <vector>

#include "core/unicode.h"

namespace orvalo::agent_bridge {

Reply Reply::success(nlohmann::json result) {
  Reply r;
  r.ok = true;
  r.result = std::move(result);
  return r;
}

Reply Reply::error(std::string code, std::string message) {
  Reply r;
  r.code = std::move(code);
  r.message = std::move(message);
  return r;
}

std::string Reply::to_json() const {
  try {
    nlohmann::ordered_json out;
    if (ok) {
      out["status"] = "ok";
      out["result"] = result;
    } else {
      out["status"] = "error";
      out["code"] = code;
      out["message"] = message;
    }
    return out.dump();
  } catch (const nlohmann::json::exception&) {
    return "{}";
  }
}

std::optional<Reply> parse_reply(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto status = value.find("status");
  if (status == value.end() || !status->is_string()) return std::nullopt;
  if (*status == "ok") {
    auto result = value.find("result");
    if (result == value.end()) return std::nullopt;
    return Reply::success(*result);
  }
  if (*status == "error") {
    auto code = value.find("code");
    auto message = value.find("message");
    if (code == value.end() || message == value.end() || !code->is_string() || !message->is_string())
      return std::nullopt;
    return Reply::error(code->get<std::string>(), message->get<std::string>());
  }
  return std::nullopt;
}

std::optional<nlohmann::json> parse_unique_members(std::string_view text) {
  std::vector<std::set<std::string>> seen;
  bool duplicate = false;
  auto value = nlohmann::json::parse(
      text.begin(), text.end(),
      [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (event == E::object_start) seen.emplace_back();
        if (event == E::object_end && !seen.empty()) seen.pop_back();
        if (event == E::key && depth == 1 && !seen.empty() && !seen.back().insert(parsed.get<std::string>()).second)
          duplicate = true;
        return true;
      },
      false);
  if (duplicate || value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<BridgeRequest> parse_bridge_request(std::string_view text) {
  auto value = parse_unique_members(core::unicode_trim(text));
  if (!value || !value->is_object()) return std::nullopt;
  auto token = value->find("token");
  auto action = value->find("action");
  if (token == value->end() || action == value->end() || !token->is_string() || !action->is_string())
    return std::nullopt;
  BridgeRequest request{token->get<std::string>(), action->get<std::string>(), nullptr};
  if (auto params = value->find("params"); params != value->end()) request.params = *params;
  return request;
}

std::optional<FrontendReply> parse_frontend_reply(std::string_view text) {
  auto value = parse_unique_members(core::unicode_trim(text));
  if (!value || !value->is_object()) return std::nullopt;
  auto id = value->find("id");
  if (id == value->end() || !id->is_string()) return std::nullopt;
  auto reply = parse_reply(*value);
  if (!reply) return std::nullopt;
  return FrontendReply{id->get<std::string>(), std::move(*reply)};
}

}  // namespace orvalo::agent_bridge
