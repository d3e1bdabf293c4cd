// One non-streaming chat completion request to the running on-device model server, over loopback
// HTTP with the server's per-start Bearer key. Every text the on-device model produces comes from
// here; callers build the messages and decide what a failure means (nothing is retried or logged
// as a failure here).
//
//   ChatParams params{.messages = {ChatMessage::system(prompt), ChatMessage::user(text)},
//                     .timeout = 30s, .temperature = 0.2f, .max_tokens = 512};
//   auto reply = local_llm::chat_completion(server->handle(), params);   // blocking
//   if (!reply) log(reply.error().detailed()); else use(*reply);
//
// chat_completion blocks until the answer or the time limit; run it on the blocking pool. Several
// may run at once with copies of one handle (the server answers one at a time and queues the
// rest; a queued request's wait counts against its own timeout).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "local_llm/error.h"

namespace orvalo::core::http {
class Client;
}

namespace orvalo::local_llm {

inline constexpr const char* kModelAlias = "orvalo-local";

struct ChatMessage {
  std::string role;                 // "system", "user" or another role; sent unchanged
  std::string content;              // the message text
  std::vector<std::string> images;  // image addresses ("data:image/png;base64,..."), sent before the text

  static ChatMessage system(std::string content) { return {"system", std::move(content), {}}; }
  static ChatMessage user(std::string content) { return {"user", std::move(content), {}}; }
};

struct ChatParams {
  std::vector<ChatMessage> messages;                   // in conversation order
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};  // for the whole exchange
  float temperature = 0.0f;
  std::uint32_t max_tokens = 0;
};

// What a request needs of a running server; copies may outlive the server (their requests then
// fail with "local llm request failed").
struct ServerHandle {
  std::string api_key;
  std::shared_ptr<core::http::Client> client;
  std::uint16_t port = 0;
};

// The messages as the request's "messages" array: {"content": text, "role": role}, or with images
// a content list of the image parts followed by the text part.
nlohmann::json messages_json(const std::vector<ChatMessage>& messages);

// The request body: one JSON object, members in byte-wise sorted order, temperature widened from
// 32 bits (0.2 -> 0.20000000298023224; not finite -> null), "response_format" only with a schema.
std::string chat_request_body(const ChatParams& params, const nlohmann::json* response_schema);

// The first choice's content (possibly empty), or one of: "local llm request failed" (cause: the
// client's error), "local llm returned http <status>: <body>", "local llm returned a response we
// could not parse" (cause: the parse error), "local llm returned no choices".
std::expected<std::string, Error> chat_completion(const ServerHandle& server, const ChatParams& params,
                                                  const nlohmann::json* response_schema = nullptr);

}  // namespace orvalo::local_llm
