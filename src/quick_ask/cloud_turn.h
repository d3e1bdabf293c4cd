// The application's own assistant answering a Quick Ask question through the maker's Quick Ask
// proxy: up to five POSTs of {"messages", "tools"}, each answered by {type "answer"} or
// {type "tool_calls"}; the calls of one reply run at the same time and their results go back in
// call order before the next request.
//
//   auto outcome = run_cloud_assistant_turn(app, question);
//   if (outcome.kind == CloudTurnOutcome::Kind::Answer) deliver(outcome.text);
//
// Only the question and its final answer belong to the conversation: the exchanges of tool calls
// are not kept. StopSpeaking is read before each request; a set flag ends the turn with neither an
// answer nor an error. Blocking (requests and tool calls): run it on the blocking pool. Safe from
// any thread; no lock is held during a request.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "cloud_auth/cloud_auth.h"
#include "quick_ask/tools.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::quick_ask {

inline constexpr int kMaxProxyRequests = 5;

struct CloudTurnOutcome {
  enum class Kind { Answer, Error, Stopped };
  Kind kind = Kind::Stopped;
  std::string text;  // the answer, or the error text
  bool operator==(const CloudTurnOutcome&) const = default;
};

// What the turn reaches beyond the proxy's address; empty members take the application's own.
struct CloudTurnSeams {
  // cloud_auth::send_authenticated with CloudFeature::QuickAsk.
  std::function<std::expected<core::http::Response, cloud_auth::CloudError>(const cloud_auth::RequestBuilder&)> send;
  // run_quick_ask_tool_call.
  std::function<ToolCallResult(shell::App&, const nlohmann::json& call, const AdvertisedTools& advertised)> run_tool;
};
CloudTurnSeams& cloud_turn_seams();

// The request body: {"messages": the conversation's messages then the question, "tools": ...}.
nlohmann::ordered_json initial_proxy_messages(shell::App& app, const std::string& question);

// Asks the proxy (cloud_auth::cloud_config().quick_ask_proxy_base) for the answer to `question`.
CloudTurnOutcome run_cloud_assistant_turn(shell::App& app, const std::string& question);

}  // namespace orvalo::quick_ask
