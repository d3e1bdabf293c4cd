// The records of the agent bridge's wire, shared by the listener and its client: the request line a
// client sends, the reply line the application answers, and the main window's answer in a round
// trip. Reading is strict (required members, a top-level member given twice makes a line
// unreadable); writing is compact JSON with members in their declared order.
//
//   auto request = parse_bridge_request(line);         // nullopt: "bad_request"
//   std::string out = reply.to_line();                  // {"status":"ok","result":...}\n
//   auto reply = parse_reply(value);                    // nullopt: unreadable
//
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvalo::agent_bridge {

// The answer of every bridge action: Ok with a result, or Error with a code and a message.
struct Reply {
  bool ok = false;
  nlohmann::json result;  // Ok only
  std::string code;       // Error only
  std::string message;    // Error only

  static Reply success(nlohmann::json result);
  static Reply error(std::string code, std::string message);

  // {"status":"ok","result":…} or {"status":"error","code":…,"message":…}, compact; "{}" when
  // the value cannot be written (text that is not UTF-8).
  std::string to_json() const;
  // to_json() and a line feed.
  std::string to_line() const { return to_json() + "\n"; }
  bool operator==(const Reply&) const = default;
};

// A Reply from a parsed value: `status` "ok" with `result`, or "error" with string `code` and
// `message`; other members ignored; nullopt for anything else.
std::optional<Reply> parse_reply(const nlohmann::json& value);

struct BridgeRequest {
  std::string token;
  std::string action;
  nlohmann::json params;  // null when the request has none
};

// One request text (white space around it allowed); nullopt when it is not a JSON object with
// string `token` and `action`, or when a top-level member appears twice.
std::optional<BridgeRequest> parse_bridge_request(std::string_view text);

// The main window's answer: `id` beside the members of a Reply.
struct FrontendReply {
  std::string id;
  Reply reply;
};
std::optional<FrontendReply> parse_frontend_reply(std::string_view text);

// Parses `text` as one JSON value, refusing an object whose top-level members repeat a name;
// nullopt when it is not JSON (anything but white space after the value included).
std::optional<nlohmann::json> parse_unique_members(std::string_view text);

}  // namespace orvalo::agent_bridge
