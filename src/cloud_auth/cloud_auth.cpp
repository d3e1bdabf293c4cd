#include "cloud_auth/cloud_auth.h"

#include <nlohmann/json.hpp>

#include <functional>

#include "core/http_date.h"
#include "logging/log.h"
#include "shell/emitter.h"

namespace orvalo::cloud_auth {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::cloud_auth";

std::uint64_t token_hash(std::string_view token) { return std::hash<std::string_view>{}(token); }

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The refusal markers of the cloud's 401 body. The markers are ASCII, so searching the raw bytes
// finds exactly what a search of the lossily decoded text would find.
bool body_refuses_token(std::string_view body) {
  return body.find("invalid_token") != std::string_view::npos ||
         body.find("\"unauthorized\"") != std::string_view::npos;
}

}  // namespace

std::string_view feature_log_name(CloudFeature feature) {
  switch (feature) {
    case CloudFeature::Dictation: return "Dictation";
    case CloudFeature::Meetings: return "Meetings";
    case CloudFeature::ReadAloud: return "ReadAloud";
    case CloudFeature::QuickAsk: return "QuickAsk";
    case CloudFeature::Transforms: return "Transforms";
    case CloudFeature::Background: return "Background";
  }
  return "";
}

std::optional<std::string_view> feature_event_label(CloudFeature feature) {
  switch (feature) {
    case CloudFeature::Dictation: return "dictation";
    case CloudFeature::Meetings: return "meetings";
    case CloudFeature::ReadAloud: return "readAloud";
    case CloudFeature::QuickAsk: return "quickAsk";
    case CloudFeature::Transforms: return "transforms";
    case CloudFeature::Background: return std::nullopt;
  }
  return std::nullopt;
}

std::string CloudError::text() const {
  switch (kind) {
    case Kind::SignedOut: return "requires sign-in (no auth session)";
    case Kind::RefreshFailed: return "sign-in token expired and no refreshed one arrived";
    case Kind::Build: return "could not build the request: " + build_error;
    case Kind::Network: return "network error: " + (transport ? transport->text() : std::string());
    case Kind::Offline:
      return "not sent: " + std::string(offline ? network::offline_reason_text(*offline) : "");
  }
  return "";
}

std::string CloudError::debug() const {
  switch (kind) {
    case Kind::SignedOut: return "SignedOut";
    case Kind::RefreshFailed: return "RefreshFailed";
    case Kind::Build: return "Build(" + build_error + ")";
    case Kind::Network: return "Network(" + (transport ? transport->text() : std::string()) + ")";
    case Kind::Offline:
      return std::string("Offline(") +
             (offline && *offline == network::OfflineReason::NoNetwork ? "NoNetwork" : "RecentFailure") + ")";
  }
  return "";
}

bool emit_to_main(shell::Emitter* emitter, std::string_view event, const nlohmann::json& payload) {
  if (!emitter || !valid_event_name(event)) return false;
  emitter->emit_to("main", event, payload);
  return true;
}

CloudAuth::CloudAuth() : CloudAuth(Deps{}) {}

CloudAuth::CloudAuth(Deps deps)
    : client_(deps.client ? deps.client : &core::http::Client::shared()),
      reach_(deps.reachability ? deps.reachability : &network::Reachability::global()),
      clock_(deps.clock ? deps.clock : &core::Clock::system()),
      sleeper_(deps.sleeper ? deps.sleeper : &own_sleeper_) {}

CloudAuth& CloudAuth::global() {
  static CloudAuth instance;
  return instance;
}

void set_session(std::optional<AuthSession> session) { CloudAuth::global().sessions().set(std::move(session)); }
std::optional<AuthSession> current_session() { return CloudAuth::global().sessions().current(); }
std::expected<core::http::Response, CloudError> send_authenticated(CloudFeature feature, bool require_session,
                                                                   const RequestBuilder& build) {
  return CloudAuth::global().send_authenticated(feature, require_session, build);
}

void CloudAuth::set_app_handle(shell::Emitter* emitter) {
  shell::Emitter* expected = nullptr;
  emitter_.compare_exchange_strong(expected, emitter);
}

std::int64_t CloudAuth::now_unix_seconds() const {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch()).count();
  return secs < 0 ? 0 : secs;
}

void CloudAuth::send_refresh_failed(CloudFeature feature) {
  const auto label = feature_event_label(feature);
  if (!label) return;
  emit_to_main(emitter_.load(), "cloud-auth-refresh-failed", nlohmann::json(std::string(*label)));
}

void CloudAuth::record_outcome(const std::expected<core::http::Response, CloudError>& outcome) {
  if (outcome) {
    reach_->note_success();
    check_clock_skew(*outcome);
  } else if (outcome.error().kind == CloudError::Kind::Network && outcome.error().transport) {
    reach_->note_failure(*outcome.error().transport);
  }
}

std::expected<core::http::Response, CloudError> CloudAuth::send_authenticated(CloudFeature feature,
                                                                              bool require_session,
                                                                              const RequestBuilder& build) {
  const auto name = feature_log_name(feature);
  if (feature != CloudFeature::Background) {
    if (auto reason = reach_->offline_reason()) {
      logging::info(kTarget, "cloud ({}): not sent, {}", name, network::offline_reason_text(*reason));
      return std::unexpected(CloudError::offline_error(*reason));
    }
  }

  auto send = [&](const std::optional<AuthSession>& session) -> std::expected<core::http::Response, CloudError> {
    auto request = build(*client_);
    if (!request) return std::unexpected(CloudError::build(request.error()));
    // An answer collected in memory is always bounded, also for a caller that named no bound.
    if (!request->on_body && request->max_body_bytes == 0) request->max_body_bytes = kCollectedBodyLimit;
    if (session) {
      request->headers.push_back({"Authorization", "Bearer " + session->access_token});
      request->headers.push_back({"X-Orvalo-Device-ID", session->device_id});
    }
    auto response = client_->send(*request);
    if (!response) {
      return std::unexpected(CloudError::network_error(std::move(response.error())));
    }
    return std::move(*response);
  };

  auto session = sessions_.current();
  if (!session) {
    if (require_session) return std::unexpected(CloudError::signed_out());
    auto outcome = send(std::nullopt);
    record_outcome(outcome);
    return outcome;
  }

  bool pre_send_refresh_failed = false;
  bool refreshed_once = false;
  const auto freshness = token_expiry(session->access_token, now_unix_seconds());
  if (freshness != TokenFreshness::Fresh) {
    logging::info(kTarget, "cloud auth ({}): sign-in token is {}; asking for a fresh one", name,
                  freshness_name(freshness));
    if (auto fresh = request_token_refresh(session->access_token)) {
      session = std::move(fresh);
    } else if (freshness == TokenFreshness::Expired) {
      send_refresh_failed(feature);
      return std::unexpected(CloudError::refresh_failed());
    } else {
      pre_send_refresh_failed = true;
    }
  }

  while (true) {
    auto outcome = send(session);
    if (!outcome) {
      // Build errors record nothing; transport errors feed the reachability state.
      record_outcome(outcome);
      return outcome;
    }
    if (outcome->status != 401 || !body_refuses_token(outcome->body)) {
      record_outcome(outcome);
      return outcome;
    }
    if (refreshed_once || pre_send_refresh_failed) {
      send_refresh_failed(feature);
      record_outcome(outcome);
      return outcome;
    }
    refreshed_once = true;
    logging::warn(kTarget, "cloud auth ({}): worker refused the sign-in token; refreshing once", name);
    auto fresh = request_token_refresh(session->access_token);
    if (!fresh) {
      send_refresh_failed(feature);
      record_outcome(outcome);
      return outcome;
    }
    logging::info(kTarget, "cloud auth ({}): sending again with the refreshed token", name);
    session = std::move(fresh);
  }
}

std::optional<AuthSession> CloudAuth::request_token_refresh(std::string_view stale_token) {
  auto session = sessions_.current();
  if (!session) return std::nullopt;
  if (session->access_token != stale_token) return session;
  if (reach_->offline_reason() == network::OfflineReason::NoNetwork) {
    logging::info(kTarget, "cloud auth: offline; not asking for a sign-in token refresh");
    return std::nullopt;
  }
  auto* emitter = emitter_.load();
  if (!emitter) {
    logging::warn(kTarget, "cloud auth: no app handle yet; cannot ask for a token refresh");
    return std::nullopt;
  }
  if (!emit_to_main(emitter, "auth-refresh-requested", nlohmann::json())) {
    logging::warn(kTarget, "cloud auth: could not ask for a sign-in token refresh: {}", "the event was not sent");
    return std::nullopt;
  }

  const auto hash = token_hash(stale_token);
  {
    std::lock_guard lock(failed_mutex_);
    if (last_failed_refresh_ && last_failed_refresh_->token_hash == hash &&
        clock_->monotonic() - last_failed_refresh_->when < kFailedRefreshMemory) {
      logging::info(kTarget, "cloud auth: a refresh for this token failed moments ago; not waiting again");
      return std::nullopt;
    }
  }

  auto remember_failure = [&] {
    std::lock_guard lock(failed_mutex_);
    last_failed_refresh_ = FailedRefresh{hash, clock_->monotonic()};
  };
  const auto start = clock_->monotonic();
  while (true) {
    auto now_session = sessions_.current();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->monotonic() - start);
    if (!now_session) {
      remember_failure();
      return std::nullopt;
    }
    if (now_session->access_token != stale_token) {
      logging::info(kTarget, "cloud auth: refreshed sign-in token arrived after {}ms", waited.count());
      return now_session;
    }
    if (waited >= kRefreshWait) {
      logging::warn(kTarget, "cloud auth: no refreshed sign-in token after {}ms", waited.count());
      remember_failure();
      return std::nullopt;
    }
    sleeper_->sleep_for(kRefreshPoll);
  }
}

void CloudAuth::check_clock_skew(const core::http::Response& response) {
  if (response.header("Age")) return;
  auto date = response.header("Date");
  if (!date) return;
  auto cloud = core::parse_rfc2822(*date);
  if (!cloud) return;
  const std::int64_t skew = now_unix_seconds() - *cloud;
  const bool large = skew > kLargeSkewSeconds || skew < -kLargeSkewSeconds;
  const bool was_large = skew_large_.exchange(large);
  if (!large && !was_large) return;
  if (large) logging::warn(kTarget, "cloud auth: this computer's clock is {}s off the cloud's", skew);
  emit_to_main(emitter_.load(), "clock-skew-detected", nlohmann::json(skew));
}

}  // namespace orvalo::cloud_auth
