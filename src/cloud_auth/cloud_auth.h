// The one routine that sends requests to the maker's cloud. The caller says how to build its
// request; send_authenticated decides whether to try at all (offline test), attaches the sign-in
// session, refreshes a token about to lapse, recognises the cloud's refusal of a token, asks the
// web interface for a fresh one and sends once more, and records what the outcome says about
// reachability and this computer's clock.
//
//   auto res = cloud_auth::send_authenticated(CloudFeature::Dictation, /*require_session=*/true,
//       [&](http::Client&) -> std::expected<http::Request, std::string> {
//         http::Request r; r.method = "POST"; r.url = cloud_stt_url(); r.body = wav; r.timeout = 30s;
//         return r;                           // may be called twice: keep the body reproducible
//       });
//   if (!res) log(res.error().text());        // SignedOut, RefreshFailed, Build, Network, Offline
//   else if (res->status == 401) ...          // a refused token comes back as the 401 itself
//
// The core cannot refresh a token itself: request_token_refresh sends `auth-refresh-requested` to
// the main window and polls the session slot until set_auth_session delivers another token (at most
// 5 s, and not again for 30 s for the same dead token).
//
// Threading: send_authenticated blocks for the transfer and for a refresh wait; run it on the
// blocking pool. Many may run at once: the session slot, the last failed refresh and the
// reachability state each have their own mutex, held only for a copy or an assignment; the skew
// flag is an atomic swapped in one step.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cloud_auth/session.h"
#include "core/clock.h"
#include "core/http.h"
#include "network/reachability.h"

namespace orvalo::shell {
class Emitter;
}

namespace orvalo::cloud_auth {

enum class CloudFeature { Dictation, Meetings, ReadAloud, QuickAsk, Transforms, Background };
// "Dictation", "Meetings", ... as printed in logs.
std::string_view feature_log_name(CloudFeature feature);
// "dictation", "meetings", "readAloud", "quickAsk", "transforms"; nullopt for Background.
std::optional<std::string_view> feature_event_label(CloudFeature feature);

struct CloudError {
  enum class Kind { SignedOut, RefreshFailed, Build, Network, Offline };
  Kind kind = Kind::SignedOut;
  std::string build_error;                       // Build
  std::optional<core::http::Error> transport;    // Network (also its cause)
  std::optional<network::OfflineReason> offline;  // Offline

  static CloudError signed_out() { return make(Kind::SignedOut); }
  static CloudError refresh_failed() { return make(Kind::RefreshFailed); }
  static CloudError build(std::string error) {
    auto e = make(Kind::Build);
    e.build_error = std::move(error);
    return e;
  }
  static CloudError network_error(core::http::Error error) {
    auto e = make(Kind::Network);
    e.transport = std::move(error);
    return e;
  }
  static CloudError offline_error(network::OfflineReason reason) {
    auto e = make(Kind::Offline);
    e.offline = reason;
    return e;
  }

  // The display text, e.g. "not sent: this computer is offline".
  std::string text() const;
  // Variant name with its inner value, e.g. "Offline(NoNetwork)".
  std::string debug() const;

 private:
  static CloudError make(Kind kind) {
    CloudError e;
    e.kind = kind;
    return e;
  }
};

// Builds the request from the shared client; a failure is a text.
using RequestBuilder = std::function<std::expected<core::http::Request, std::string>(core::http::Client&)>;

inline constexpr std::chrono::seconds kRefreshWait{5};
// The bound of an answer collected in memory whose request names none of its own.
inline constexpr std::uint64_t kCollectedBodyLimit = 64ull << 20;
inline constexpr std::chrono::milliseconds kRefreshPoll{50};
inline constexpr std::chrono::seconds kFailedRefreshMemory{30};
inline constexpr std::int64_t kLargeSkewSeconds = 299;  // |skew| above this is large

// Sends `event` with `payload` to the window "main" only. False (nothing sent) without an emitter
// or when the name holds anything but letters, digits, "-", "/", ":" and "_".
bool emit_to_main(shell::Emitter* emitter, std::string_view event, const nlohmann::json& payload);

class CloudAuth {
 public:
  struct Deps {
    core::http::Client* client = nullptr;          // default: Client::shared()
    network::Reachability* reachability = nullptr;  // default: Reachability::global()
    const core::Clock* clock = nullptr;             // default: Clock::system()
    core::Sleeper* sleeper = nullptr;               // default: a RealSleeper of this object
  };

  CloudAuth();
  explicit CloudAuth(Deps deps);
  CloudAuth(const CloudAuth&) = delete;
  CloudAuth& operator=(const CloudAuth&) = delete;

  // The application handle's event side; set once (later calls are ignored). Until then no event
  // can be sent and the steps that send one skip it.
  void set_app_handle(shell::Emitter* emitter);
  shell::Emitter* app_handle() const { return emitter_.load(); }

  SessionSlot& sessions() { return sessions_; }
  network::Reachability& reachability() { return *reach_; }

  // The response of any status, or why none was had (see the header comment).
  std::expected<core::http::Response, CloudError> send_authenticated(CloudFeature feature, bool require_session,
                                                                     const RequestBuilder& build);

  // A session whose token differs from `stale_token`, or nullopt when none arrived.
  std::optional<AuthSession> request_token_refresh(std::string_view stale_token);

  // Compares the answer's Date with this computer's clock; sends `clock-skew-detected` while the
  // skew is large and once when it is back within bounds. Answers from a cache (Age) are ignored.
  void check_clock_skew(const core::http::Response& response);

  // The process-wide instance.
  static CloudAuth& global();

 private:
  void send_refresh_failed(CloudFeature feature);
  void record_outcome(const std::expected<core::http::Response, CloudError>& outcome);
  std::int64_t now_unix_seconds() const;

  SessionSlot sessions_;
  core::http::Client* client_;
  network::Reachability* reach_;
  const core::Clock* clock_;
  core::RealSleeper own_sleeper_;
  core::Sleeper* sleeper_;
  std::atomic<shell::Emitter*> emitter_{nullptr};
  std::atomic<bool> skew_large_{false};

  struct FailedRefresh {
    std::uint64_t token_hash;
    std::chrono::steady_clock::time_point when;
  };
  std::mutex failed_mutex_;
  std::optional<FailedRefresh> last_failed_refresh_;
};

// The process-wide slot and routine (CloudAuth::global()).
void set_session(std::optional<AuthSession> session);
std::optional<AuthSession> current_session();
std::expected<core::http::Response, CloudError> send_authenticated(CloudFeature feature, bool require_session,
                                                                   const RequestBuilder& build);

}  // namespace orvalo::cloud_auth
