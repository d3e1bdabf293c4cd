/*
 * Asks the cloud worker for a temporary speech key and turns the outcome into either the key or
 * one error text. mint_stream_key runs mint_stream_key_now on an executor and hands back a future;
 * the request's successful body goes through decode_minted_key. Decoder messages and printouts
 * pass through helpers that keep the key out of them.
 */
#include "managers/meeting_stream/stream_key.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <ostream>

#include "cloud_auth/endpoints.h"
#include "core/http_status.h"

namespace orvalo::managers::meeting_stream {
namespace {

// The decoder's message without what it quotes of the body: a string value ("invalid type: string
// \"sk-...\", expected ...") and the parser's "last read" token may be (part of) the key.
std::string without_quoted_values(std::string message) {
  if (auto at = message.find("; last read:"); at != std::string::npos) message.resize(at);
  constexpr std::string_view kString = "string \"";
  if (auto at = message.find(kString); at != std::string::npos) {
    // Searched from the end because the quoted value may itself contain ", expected ". The message
    // `invalid type: string "abc", expected a map` becomes `invalid type: string, expected a map`;
    // with no such tail, everything after "string" is cut.
    const auto tail = message.rfind(", expected ");
    if (tail != std::string::npos && tail > at) message.replace(at, tail - at, "string");
    else message.resize(at + kString.size() - 2);
  }
  return message;
}

std::string optional_text(const std::optional<std::string>& v) {
  if (!v) return "None";
  // With the replace handler invalid UTF-8 is substituted; the default one would throw.
  return nlohmann::json(*v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string debug_text(const MintedKey& key) {
  return "MintedKey { api_key: <redacted>, model: " + optional_text(key.model) +
         ", expires_at: " + optional_text(key.expires_at) + " }";
}

std::ostream& operator<<(std::ostream& out, const MintedKey& key) { return out << debug_text(key); }

std::expected<MintedKey, std::string> decode_minted_key(std::string_view body) {
  auto decoded = core::json::decode_text<MintedKey>(body);
  if (!decoded) return std::unexpected(without_quoted_values(std::move(decoded).error().message));
  return std::move(*decoded);
}

MintResult mint_stream_key_now(cloud_auth::CloudAuth& auth) {
  auto reply = auth.send_authenticated(
      cloud_auth::CloudFeature::Meetings, /*require_session=*/true,
      [](core::http::Client&) -> std::expected<core::http::Request, std::string> {
        core::http::Request r;
        r.method = "POST";
        r.url = cloud_auth::cloud_service_url(kStreamKeyPath);
        r.timeout = kStreamKeyTimeout;
        r.max_body_bytes = core::http::kJsonBodyLimit;
        return r;
      });
  if (!reply) return std::unexpected(reply.error().text());
  if (!reply->ok()) return std::unexpected("soniox-token returned " + core::http::status_text(reply->status));
  return decode_minted_key(reply->body);
}

std::future<MintResult> mint_stream_key(runtime::TaskExecutor& blocking, cloud_auth::CloudAuth& auth) {
  // Fulfilled exactly once: by the task, or with an error when the pool drops the task unrun.
  struct Answer {
    std::promise<MintResult> promise;
    bool set = false;
    void put(MintResult r) {
      // The destructor calls put after an answered task too. A second set_value would throw, and a
      // throw out of a destructor ends the process.
      if (set) return;
      set = true;
      promise.set_value(std::move(r));
    }
    ~Answer() { put(std::unexpected(std::string("the stream key request was dropped before it ran"))); }
  };
  // Shared by the task and this call. When the last holder goes unanswered, the destructor
  // answers, so a dropped task does not leave the caller waiting.
  auto answer = std::make_shared<Answer>();
  auto future = answer->promise.get_future();
  blocking.execute([answer, &auth] {
    try {
      answer->put(mint_stream_key_now(auth));
    } catch (const std::exception& e) {
      // The exception becomes an ordinary error text, so the caller has one kind of failure to
      // handle.
      answer->put(std::unexpected("the stream key request failed: " + std::string(e.what())));
    }
  });
  return future;
}

}  // namespace orvalo::managers::meeting_stream
