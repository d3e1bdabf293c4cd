// The client of a model app that the user already runs on this computer (Ollama, LM Studio,
// llama.cpp's server), answering OpenAI-style chat completions under an address ending in "/v1".
// Every address goes through check_address first, which refuses anything that is not this
// computer, so no text can be sent to another machine.
//
//   auto base = local_server::check_address("localhost:11434");   // "http://localhost:11434/v1"
//   if (!base) return base.error().code();                          // "not_local", "invalid"
//   ChatParams params{.messages = {ChatMessage::user("Hi")}, .timeout = 120s,
//                     .temperature = 0.2f, .max_tokens = 1};
//   auto text = local_server::chat(*base, "llama3.2:3b", params);   // blocking
//
// chat blocks until the answer or its deadline; run it on the blocking pool. spawn_warm_up and
// warm_up return at once and run their request there. Nothing keeps state between calls: every call builds its own
// client (no redirects, no proxy) and so its own connections.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/http.h"
#include "local_llm/chat.h"

namespace orvalo::shell {
class App;
}
namespace orvalo::settings {
struct AppSettings;
}
namespace orvalo::runtime {
class Runtime;
}

namespace orvalo::local_server {

using local_llm::ChatMessage;
using local_llm::ChatParams;

struct LocalServerError {
  enum class Kind : std::uint8_t { NotLocal, Invalid, Unreachable, Timeout, ModelMissing, NoModel, BadReply };

  Kind kind = Kind::BadReply;
  std::string detail;  // the transport error (Unreachable), the model name (ModelMissing) or the text (BadReply)

  // The log text: "address is not on this computer", "nothing answered: …", "the server has no
  // model named \"…\"", "unusable reply: …", ...
  std::string message() const;
  // The short status code the web interface receives: "not_local", "invalid", "unreachable",
  // "timeout", "model_missing", "no_model", "bad_reply".
  std::string_view code() const;

  bool operator==(const LocalServerError&) const = default;
};

// The trimmed address, with "http://" put in front when it has no "://", parsed as a WHATWG URL,
// with query and fragment removed and trailing "/" cut from the path ("/v1" when nothing is
// left). Invalid: not an http(s) URL, a user name or password, no host. NotLocal: a host other
// than "localhost", 127.x.y.z, ::1 or ::ffff:127.x.y.z (a non-ASCII host is never local).
std::expected<std::string, LocalServerError> check_address(std::string_view input);

// An HTTP client of its own for one operation: no redirects followed, no proxy used.
std::expected<std::unique_ptr<core::http::Client>, std::string> build_client();

// Timeout for a timed-out transfer or connection, Unreachable for a connection that could not be
// made, BadReply otherwise; the error's text is carried along.
LocalServerError classify_send_error(const core::http::Error& error);

// The text with every "<think>…</think>" block removed (an unclosed one to the end).
std::string strip_reasoning(std::string_view text);

// The request body: max_tokens, messages, model, stream (false), temperature, in that order.
std::string chat_body(std::string_view model, const ChatParams& params);

// One chat completion against `base` (an address from check_address; it is checked again here),
// answering the first choice's cleaned text, possibly empty. NoModel when `model` is blank
// (nothing is sent). Blocks for at most params.timeout.
std::expected<std::string, LocalServerError> chat(std::string_view base, std::string_view model, const ChatParams& params);

// Where a background request is started: the runtime's blocking pool in the application.
using Spawn = std::function<void(std::function<void()>)>;

// Starts, through `spawn`, one "Hi" request to `base` (an address from check_address) with
// `model` trimmed of white space (120 s, temperature 0.2, one token), so the model app loads that
// model early; the answer is dropped and a failure logged at debug level. Nothing is started when
// the trimmed model is empty. Returns at once; true when a request was started.
bool spawn_warm_up(std::string base, std::string_view model, const Spawn& spawn);
// `spawn` over the runtime's blocking pool, or a detached thread when there is no runtime.
Spawn runtime_spawn(std::shared_ptr<runtime::Runtime> runtime);

// The start-up warm-up: spawn_warm_up with the stored address and model when polish and the
// local model server are on and the stored address is local; otherwise does nothing. Returns at
// once.
void warm_up(shell::App& app);
// The same decision over given settings, starting the request through `spawn`; true when a
// request was started.
bool warm_up(const settings::AppSettings& settings, const Spawn& spawn);

}  // namespace orvalo::local_server
