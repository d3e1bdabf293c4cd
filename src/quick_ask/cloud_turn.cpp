/*
 * Runs the question through a bounded request loop. The message list starts from the stored
 * conversation, and each reply either ends the turn or adds tool calls and their results to the
 * list for the next request. Request, status and reply failures are logged and come back as an
 * Error outcome. Requests and tool calls go through replaceable hooks that fall back to the
 * application's own functions.
 */
#include "quick_ask/cloud_turn.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <vector>

#include "cloud_auth/endpoints.h"
#include "logging/log.h"
#include "quick_ask/session.h"
#include "shell/app.h"
#include "shell/state.h"
#include "tts/playback_state.h"

namespace orvalo::quick_ask {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using Kind = CloudTurnOutcome::Kind;

constexpr std::string_view kTarget = "orvalo_app_lib::quick_ask";
constexpr std::chrono::seconds kProxyTimeout{120};

CloudTurnOutcome error(std::string text) {
  logging::error(kTarget, "{}", text);
  return {Kind::Error, std::move(text)};
}

// Without a StopSpeaking state in the app nothing counts as a stop. The flag is read here, not
// cleared.
bool stop_requested(shell::App& app) {
  auto stop = app.state().try_get<tts::StopSpeaking>();
  return stop && stop->value.load();
}

}  // namespace

// One instance serves the whole process and the tool threads use it by reference, so its members
// must not be replaced while a turn runs.
CloudTurnSeams& cloud_turn_seams() {
  static CloudTurnSeams seams;
  return seams;
}

// Builds the messages array alone; the tools are added per request. Two stored messages give three
// entries, with the new question last.
ordered_json initial_proxy_messages(shell::App& app, const std::string& question) {
  ordered_json messages = ordered_json::array();
  for (const auto& m : conversation_messages(app.state())) messages.push_back({{"role", m.role}, {"content", m.content}});
  messages.push_back({{"role", "user"}, {"content", question}});
  return messages;
}

CloudTurnOutcome run_cloud_assistant_turn(shell::App& app, const std::string& question) {
  auto& seams = cloud_turn_seams();
  const QuickAskToolList tools = quick_ask_tool_list(app);
  ordered_json messages = initial_proxy_messages(app, question);
  const std::string address = cloud_auth::cloud_config().quick_ask_proxy_base;

  // n counts requests from 1. Tool calls in the fifth reply are refused before they run, so a turn
  // has at most four rounds of tools.
  for (int n = 1; n <= kMaxProxyRequests; ++n) {
    if (stop_requested(app)) {
      logging::info(kTarget, "Quick Ask: stopped before proxy request {}", n);
      return {Kind::Stopped, {}};
    }
    ordered_json body;
    body["messages"] = messages;
    body["tools"] = tools.definitions;
    const std::string payload = body.dump();
    // Copies the payload into a fresh request on each call, so the sender may call it more than
    // once.
    auto build = [&](core::http::Client&) -> std::expected<core::http::Request, std::string> {
      core::http::Request request;
      request.method = "POST";
      request.url = address;
      request.headers.push_back({"Content-Type", "application/json"});
      request.body = payload;
      request.timeout = kProxyTimeout;
      request.max_body_bytes = core::http::kChatBodyLimit;
      return request;
    };
    auto sent = seams.send ? seams.send(build)
                           : cloud_auth::send_authenticated(cloud_auth::CloudFeature::QuickAsk, true, build);
    if (!sent) return error(fmt::format("Quick Ask proxy request failed: {}", sent.error().text()));
    if (!sent->ok()) return error(fmt::format("Quick Ask proxy error ({}): {}", sent->status, sent->body));

    json reply;
    try {
      reply = json::parse(sent->body);
    } catch (const json::exception& e) {
      return error(fmt::format("Failed to parse proxy response: {}", e.what()));
    }
    // A reply that is no object, or has no "type", leaves null here and ends as an unexpected type
    // below.
    const json type = reply.is_object() && reply.contains("type") ? reply["type"] : json();
    if (type == "answer") {
      // A missing or non-string answer still ends the turn as an Answer, with empty text.
      const json& answer = reply.contains("answer") ? reply["answer"] : json();
      return {Kind::Answer, answer.is_string() ? answer.get<std::string>() : std::string()};
    }
    if (type != "tool_calls") return error(fmt::format("Unexpected proxy response type: {}", reply.dump()));

    const json calls = reply.contains("tool_calls") && reply["tool_calls"].is_array() ? reply["tool_calls"] : json::array();
    if (calls.empty() || n == kMaxProxyRequests) return error("Quick Ask: tool_calls loop did not resolve");
    messages.push_back({{"role", "assistant"}, {"tool_calls", calls}});

    std::vector<std::future<ToolCallResult>> running;
    running.reserve(calls.size());
    for (const auto& call : calls) {
      // Each task owns a copy of its call but refers to app, seams and tools, which must outlive
      // it; the loop below waits for the results before the next request.
      running.push_back(std::async(std::launch::async, [&app, &seams, &tools, call] {
        return seams.run_tool ? seams.run_tool(app, call, tools.advertised)
                              : run_quick_ask_tool_call(app, call, tools.advertised);
      }));
    }
    // Collecting in launch order keeps the results in call order, whichever call finishes first.
    // An exception becomes the text of that result, so one failing tool does not end the turn.
    for (auto& done : running) {
      ToolCallResult result;
      try {
        result = done.get();
      } catch (const std::exception& e) {
        result.content = fmt::format("Tool error: {}", e.what());
      }
      messages.push_back({{"role", "tool"}, {"tool_call_id", result.tool_call_id}, {"content", result.content}});
    }
  }
  return error("Quick Ask: tool_calls loop did not resolve");
}

}  // namespace orvalo::quick_ask
