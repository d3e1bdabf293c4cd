/*
 * Posts a chat request to the model server on the loopback port and reduces the answer to one
 * text. chat_completion drives the exchange: chat_request_body builds the JSON, the handle's
 * client sends it, and parse_response reads the reply in two steps, first turning records written
 * as arrays into objects, then decoding them strictly. Transport failures, non-success statuses,
 * unreadable bodies and empty choice lists each end in their own Error. Nothing is kept between
 * calls.
 */
#include "local_llm/chat.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/http.h"
#include "core/http_status.h"
#include "core/json/codec.h"
#include "core/strings.h"
#include "local_llm/duration_text.h"
#include "logging/log.h"

namespace orvalo::local_llm {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::local_llm";

// The answer records: read by name, unknown members ignored, duplicated members rejected.
struct ResponseMessage {
  std::string content;  // required; null is not a text
};
struct Choice {
  ResponseMessage message;
};
// Used for the debug log only. Each member is optional and stays zero when missing, so a partial
// record still gives a log line.
struct InferenceTimings {
  std::uint64_t cache_n = 0;
  std::uint64_t prompt_n = 0;
  double prompt_ms = 0;
  std::uint64_t predicted_n = 0;
  double predicted_ms = 0;
};
struct ChatResponse {
  std::vector<Choice> choices;
  std::optional<InferenceTimings> timings;  // absent or null: none
};

// The field names below are repeated, in the same order, in the lists inside named_response. A new
// field has to be added in both places, or the positional form rejects the longer array.
ORVALO_RECORD(ResponseMessage, "", ORVALO_FIELD(content));
ORVALO_RECORD(Choice, "", ORVALO_FIELD(message));
ORVALO_RECORD(InferenceTimings, "", ORVALO_FIELD(cache_n, core::json::kOptional), ORVALO_FIELD(prompt_n, core::json::kOptional),
              ORVALO_FIELD(prompt_ms, core::json::kOptional), ORVALO_FIELD(predicted_n, core::json::kOptional),
              ORVALO_FIELD(predicted_ms, core::json::kOptional));
ORVALO_RECORD(ChatResponse, "", ORVALO_FIELD(choices), ORVALO_FIELD(timings));

// The positional form of a record (a JSON array read in declaration order) as its named form, so one
// strict decoder reads both. More elements than fields is an error; missing trailing elements are
// missing members (required ones then fail, optional ones keep their defaults).
std::expected<nlohmann::json, std::string> named_form(const nlohmann::json& v, std::initializer_list<const char*> names) {
  // Anything but an array passes through unchanged, and the decoder judges it.
  if (!v.is_array()) return v;
  if (v.size() > names.size())
    return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected a record of " +
                           std::to_string(names.size()) + " fields");
  nlohmann::json out = nlohmann::json::object();
  auto name = names.begin();
  // The length check above keeps the name iterator in range. With the timings names, [5, 7]
  // becomes {"cache_n": 5, "prompt_n": 7}.
  for (const auto& element : v) out[*name++] = element;
  return out;
}

// Works from the outside in, because an inner record can only be found by name once its parent is
// an object. For example, [[[["hi"]]]] becomes {"choices": [{"message": {"content": "hi"}}]}.
std::expected<nlohmann::json, std::string> named_response(const nlohmann::json& v) {
  auto response = named_form(v, {"choices", "timings"});
  if (!response) return response;
  if (!response->is_object()) return response;
  for (auto it = response->begin(); it != response->end(); ++it) {
    bool duplicate = false;
    // The marker is stripped for the comparison only. The member keeps its marked key, so the
    // decoder can still see that it was repeated.
    const std::string_view key = core::json::detail::strip_duplicate_marker(it.key(), duplicate);
    if (key == "timings") {
      auto timings = named_form(it.value(), {"cache_n", "prompt_n", "prompt_ms", "predicted_n", "predicted_ms"});
      if (!timings) return timings;
      // Only the value is replaced and no member is added or removed, so the iterator stays valid.
      it.value() = std::move(*timings);
    } else if (key == "choices" && it.value().is_array()) {
      for (auto& choice : it.value()) {
        auto named_choice = named_form(choice, {"message"});
        if (!named_choice) return named_choice;
        choice = std::move(*named_choice);
        // A choice that is neither array nor object is left as it is for the decoder.
        if (!choice.is_object()) continue;
        for (auto m = choice.begin(); m != choice.end(); ++m) {
          bool dup = false;
          if (core::json::detail::strip_duplicate_marker(m.key(), dup) != "message") continue;
          auto message = named_form(m.value(), {"content"});
          if (!message) return message;
          m.value() = std::move(*message);
        }
      }
    }
  }
  return response;
}

std::expected<ChatResponse, std::string> parse_response(std::string_view body) {
  ChatResponse out;
  // Errors from the renaming step are wrapped as decode errors, so both kinds leave through the
  // one check below.
  auto st = core::json::detail::with_parsed(body, true, [&](const nlohmann::json& v) -> core::json::Status {
    auto named = named_response(v);
    if (!named) return std::unexpected(core::json::DecodeError{named.error()});
    return core::json::Codec<ChatResponse>::decode(*named, out);
  });
  if (!st) return std::unexpected(st.error().message);
  return out;
}

nlohmann::json message_json(const ChatMessage& m) {
  nlohmann::json out = nlohmann::json::object();
  out["role"] = m.role;
  // Without images the content is a plain string; a single image is enough to switch it to a list
  // of parts.
  if (m.images.empty()) {
    out["content"] = m.content;
    return out;
  }
  nlohmann::json parts = nlohmann::json::array();
  for (const auto& url : m.images) parts.push_back({{"image_url", {{"url", url}}}, {"type", "image_url"}});
  // Added even when the text is empty, so the list always ends with a text part.
  parts.push_back({{"text", m.content}, {"type", "text"}});
  out["content"] = std::move(parts);
  return out;
}

}  // namespace

nlohmann::json messages_json(const std::vector<ChatMessage>& messages) {
  // Starting from an explicit array makes an empty conversation "[]" and not null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& m : messages) out.push_back(message_json(m));
  return out;
}

std::string chat_request_body(const ChatParams& params, const nlohmann::json* response_schema) {
  // nlohmann::json keeps object members in a std::map: byte-wise sorted names, as the server expects.
  nlohmann::json body = nlohmann::json::object();
  body["max_tokens"] = params.max_tokens;
  body["messages"] = messages_json(params.messages);
  body["model"] = kModelAlias;
  if (response_schema)
    body["response_format"] = {{"json_schema", {{"name", "reply"}, {"schema", *response_schema}}}, {"type", "json_schema"}};
  body["stream"] = false;
  const double temperature = static_cast<double>(params.temperature);
  if (std::isfinite(temperature))
    body["temperature"] = temperature;
  else
    body["temperature"] = nullptr;
  // Compact output on one line. With the replace handler, invalid UTF-8 in a message becomes the
  // replacement character; the default handler would throw here.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A time limit of zero or less is sent as one millisecond. The order of checks matters: the status
// is tested before parsing, so an error page is reported with its status and not as a parse
// failure.
std::expected<std::string, Error> chat_completion(const ServerHandle& server, const ChatParams& params,
                                                  const nlohmann::json* response_schema) {
  const auto started = std::chrono::steady_clock::now();
  if (!server.client) return std::unexpected(Error{"local llm request failed", "no http client"});

  core::http::Request req;
  req.method = "POST";
  req.url = "http://127.0.0.1:" + std::to_string(server.port) + "/v1/chat/completions";
  req.headers = {{"Authorization", "Bearer " + server.api_key}, {"Content-Type", "application/json"}};
  req.body = chat_request_body(params, response_schema);
  // One limit for the whole exchange; the connection may not take longer than that either.
  req.timeout = params.timeout.count() > 0 ? params.timeout : std::chrono::milliseconds(1);
  req.connect_timeout = req.timeout;
  req.follow_redirects = false;  // the key and the text go to this server only
  req.max_body_bytes = core::http::kChatBodyLimit;

  auto res = server.client->send(req);
  if (!res) return std::unexpected(Error{"local llm request failed", res.error().text()});
  if (!res->ok())
    return std::unexpected(Error{
        "local llm returned http " + core::http::status_text(res->status) + ": " + core::error_body_excerpt(res->body), {}});

  auto parsed = parse_response(res->body);
  if (!parsed) return std::unexpected(Error{"local llm returned a response we could not parse", parsed.error()});

  // Logged before the choices are checked, so the timings of an answer without choices are still
  // recorded.
  if (const auto& t = parsed->timings) {
    logging::debug(kTarget,
                   "local llm timings: cached_tokens={} prompt_tokens={} prompt_ms={:.0f} output_tokens={} output_ms={:.0f}",
                   t->cache_n, t->prompt_n, t->prompt_ms, t->predicted_n, t->predicted_ms);
  }
  if (parsed->choices.empty()) return std::unexpected(Error{"local llm returned no choices", {}});
  // Only the first choice is used; further ones are ignored.
  std::string content = std::move(parsed->choices.front().message.content);
  logging::debug(kTarget, "local llm answered in {} ({} chars)",
                 detail::duration_text(std::chrono::steady_clock::now() - started), content.size());
  return content;
}

}  // namespace orvalo::local_llm
