// The Zoom connection broker of the maker's web service: one POST per action to
// "<broker base>/<action>" with the cloud session's bearer token and a compact JSON body, and the
// answer records of those actions.
//
//   auto status = ORVALO_TRY(zoom_broker::broker_status(op.access_token(), lease));
//   if (status.status == zoom_broker::LeaseState::Revoked) ...
//
// Every request uses its own HTTP client: connect within 10 s, whole request within 30 s,
// redirects never followed, no device header, a 401 never retried. A 2xx body is read into one
// wiped buffer of at most 65,536 bytes and parsed strictly (every listed key required, a repeated
// key or trailing text refused, unknown keys ignored). Failures are the sentences of messages.h;
// neither the token nor a body reaches a log line or an error.
//
// Threading: blocking; call from the blocking pool. Safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/json/codec.h"
#include "settings_secrets/crypto.h"
#include "zoom/credentials.h"

namespace orvalo::zoom_broker {

namespace json = ::orvalo::core::json;

enum class BrokerAction { Start, Exchange, Status, Disconnect };
// "start", "exchange", "status", "disconnect".
std::string_view action_name(BrokerAction action);

// The limits of one request and of the checks built on it (tests shorten them).
struct BrokerLimits {
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds request_timeout{30000};
  std::size_t max_body_bytes = 65536;
  std::chrono::milliseconds lease_check_limit{35000};  // the whole of verify_zoom_leases
  std::chrono::milliseconds release_limit{5000};       // one disconnect release
};
BrokerLimits broker_limits();
void set_broker_limits(BrokerLimits limits);

struct StartAnswer {
  std::string attempt_id;
  std::string expires_at;  // RFC 3339
  std::string client_id;
  std::string redirect_uri;
};
ORVALO_RECORD(StartAnswer, "",
              ORVALO_FIELD_AS(attempt_id, "attemptId"),
              ORVALO_FIELD_AS(expires_at, "expiresAt"),
              ORVALO_FIELD_AS(client_id, "clientId"),
              ORVALO_FIELD_AS(redirect_uri, "redirectUri"));

struct ExchangeAnswer {
  std::string install_id;
  std::string generation;
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_in = 0;

  ExchangeAnswer() = default;
  ExchangeAnswer(const ExchangeAnswer&) = default;
  ExchangeAnswer(ExchangeAnswer&&) = default;
  ExchangeAnswer& operator=(const ExchangeAnswer&) = default;
  ExchangeAnswer& operator=(ExchangeAnswer&&) = default;
  ~ExchangeAnswer();
};
ORVALO_RECORD(ExchangeAnswer, "",
              ORVALO_FIELD_AS(install_id, "installId"),
              ORVALO_FIELD(generation),
              ORVALO_FIELD_AS(access_token, "accessToken"),
              ORVALO_FIELD_AS(refresh_token, "refreshToken"),
              ORVALO_FIELD_AS(expires_in, "expiresIn"));

enum class LeaseState { Active, Revoked };
struct StatusAnswer {
  LeaseState status = LeaseState::Active;
};

// The answer body of `action` (in wiped memory) after the checks above; `body` is the compact
// JSON sent. For status and disconnect the caller checks the lease first (the typed calls do).
std::expected<settings_secrets::SecureBytes, std::string> broker_request(std::string_view token, BrokerAction action,
                                                                         std::string_view body,
                                                                         std::chrono::milliseconds limit);

std::expected<StartAnswer, std::string> broker_start(std::string_view token, std::string_view code_challenge);
std::expected<ExchangeAnswer, std::string> broker_exchange(std::string_view token, std::string_view attempt_id,
                                                           std::string_view code, std::string_view code_verifier);
// kNeedsAuthorization before any request when the lease is not well-formed.
std::expected<StatusAnswer, std::string> broker_status(std::string_view token, const zoom::Lease& lease,
                                                       std::chrono::milliseconds limit);
std::expected<void, std::string> broker_disconnect(std::string_view token, const zoom::Lease& lease,
                                                   std::chrono::milliseconds limit);

}  // namespace orvalo::zoom_broker
