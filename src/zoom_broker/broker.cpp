#include "zoom_broker/broker.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <strings.h>

#include <cstring>
#include <mutex>

#include "cloud_auth/endpoints.h"
#include "core/http.h"
#include "settings_secrets/crypto.h"
#include "zoom_broker/messages.h"

namespace orvalo::zoom_broker {
namespace {

namespace http = core::http;
namespace crypto = settings_secrets;
using crypto::SecureBytes;

std::unexpected<std::string> fail(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

std::mutex& limits_mutex() {
  static std::mutex m;
  return m;
}
BrokerLimits& limits_slot() {
  static BrokerLimits limits;
  return limits;
}

std::string lease_body(const zoom::Lease& lease) { return json::encode(lease); }

// The status answer: {"status": "active" | "revoked"}, strictly.
struct StatusRecord {
  std::string status;
};
ORVALO_RECORD(StatusRecord, "", ORVALO_FIELD(status));

}  // namespace

ExchangeAnswer::~ExchangeAnswer() {
  crypto::cleanse(access_token);
  crypto::cleanse(refresh_token);
}

std::string_view action_name(BrokerAction action) {
  switch (action) {
    case BrokerAction::Start: return "start";
    case BrokerAction::Exchange: return "exchange";
    case BrokerAction::Status: return "status";
    case BrokerAction::Disconnect: return "disconnect";
  }
  return "status";
}

BrokerLimits broker_limits() {
  std::lock_guard lock(limits_mutex());
  return limits_slot();
}

void set_broker_limits(BrokerLimits limits) {
  std::lock_guard lock(limits_mutex());
  limits_slot() = limits;
}

std::expected<SecureBytes, std::string> broker_request(std::string_view token, BrokerAction action,
                                                       std::string_view body, std::chrono::milliseconds limit) {
  const BrokerLimits limits = broker_limits();
  http::Request request;
  request.method = "POST";
  request.url = cloud_auth::cloud_config().zoom_broker_base + "/" + std::string(action_name(action));
  std::string bearer = "Bearer ";
  bearer += token;
  request.headers = {{"Authorization", std::move(bearer)},
                     {"Cache-Control", "no-store"},
                     {"Content-Type", "application/json"}};
  request.body = std::string(body);
  request.timeout = std::max(std::chrono::milliseconds(1), std::min(limits.request_timeout, limit));
  request.connect_timeout = std::min(limits.connect_timeout, request.timeout);
  request.follow_redirects = false;
  request.buffer_error_bodies = false;

  // One buffer of the largest allowed size, so the body is never moved and is wiped once.
  SecureBytes buffer(limits.max_body_bytes);
  std::size_t used = 0;
  long status = 0;
  bool too_long = false;
  request.on_head = [&](long code, const std::vector<http::Header>& headers) {
    status = code;
    if (code < 200 || code > 299) return false;
    for (const auto& h : headers) {
      if (h.name.size() != 14 || strncasecmp(h.name.c_str(), "Content-Length", 14) != 0) continue;
      auto announced = http::numeric_header_value(h.value);
      if (announced && *announced > limits.max_body_bytes) {
        too_long = true;
        return false;
      }
    }
    return true;
  };
  request.on_body = [&](std::string_view chunk) {
    if (chunk.size() > buffer.size() - used) {
      too_long = true;
      return false;
    }
    std::memcpy(buffer.data() + used, chunk.data(), chunk.size());
    used += chunk.size();
    return true;
  };

  http::Client client;
  auto response = client.send(request);
  crypto::cleanse(request.headers[0].value);
  crypto::cleanse(request.body);
  if (status != 0 && (status < 200 || status > 299)) {
    if (status == 401) return fail(message::kSignInAgain);
    if (status == 404) return fail(message::kNeedsAuthorization);
    if (status == 409 && action == BrokerAction::Exchange) return fail(message::kRemovedDuringSignIn);
    return fail(message::kVerifyFailed);
  }
  if (!response || too_long || !response->ok()) return fail(message::kVerifyFailed);
  SecureBytes body_bytes(std::vector<std::uint8_t>(buffer.data(), buffer.data() + used));
  return body_bytes;
}

std::expected<StartAnswer, std::string> broker_start(std::string_view token, std::string_view code_challenge) {
  nlohmann::json body = {{"codeChallenge", std::string(code_challenge)}};
  auto answer = broker_request(token, BrokerAction::Start, body.dump(), broker_limits().request_timeout);
  if (!answer) return std::unexpected(std::move(answer).error());
  auto parsed = json::decode_text<StartAnswer>(answer->view());
  if (!parsed) return fail(message::kVerifyFailed);
  return std::move(*parsed);
}

std::expected<ExchangeAnswer, std::string> broker_exchange(std::string_view token, std::string_view attempt_id,
                                                           std::string_view code, std::string_view code_verifier) {
  nlohmann::json body = {{"attemptId", std::string(attempt_id)},
                         {"code", std::string(code)},
                         {"codeVerifier", std::string(code_verifier)}};
  std::string text = body.dump();
  auto answer = broker_request(token, BrokerAction::Exchange, text, broker_limits().request_timeout);
  crypto::cleanse(text);
  if (!answer) return std::unexpected(std::move(answer).error());
  auto parsed = json::decode_text<ExchangeAnswer>(answer->view());
  if (!parsed) return fail(message::kVerifyFailed);
  return std::move(*parsed);
}

std::expected<StatusAnswer, std::string> broker_status(std::string_view token, const zoom::Lease& lease,
                                                       std::chrono::milliseconds limit) {
  if (!zoom::lease_well_formed(lease)) return fail(message::kNeedsAuthorization);
  auto answer = broker_request(token, BrokerAction::Status, lease_body(lease), limit);
  if (!answer) return std::unexpected(std::move(answer).error());
  auto parsed = json::decode_text<StatusRecord>(answer->view());
  if (!parsed) return fail(message::kVerifyFailed);
  if (parsed->status == "active") return StatusAnswer{LeaseState::Active};
  if (parsed->status == "revoked") return StatusAnswer{LeaseState::Revoked};
  return fail(message::kVerifyFailed);
}

std::expected<void, std::string> broker_disconnect(std::string_view token, const zoom::Lease& lease,
                                                   std::chrono::milliseconds limit) {
  if (!zoom::lease_well_formed(lease)) return fail(message::kNeedsAuthorization);
  auto answer = broker_request(token, BrokerAction::Disconnect, lease_body(lease), limit);
  if (!answer) return std::unexpected(std::move(answer).error());
  nlohmann::json ignored;
  if (auto st = json::detail::parse_strict(answer->view(), ignored); !st) return fail(message::kVerifyFailed);
  return {};
}

}  // namespace orvalo::zoom_broker
