/*
 * Sends authorised requests to Zoom and turns the answers into records or sentences. A paged fetch
 * goes through send_zoom_request, which gets a token from zoom_access_token, sends through
 * ZoomHttpClient::send and leaves the status to a reader. The token refresh posts through the same
 * sender, so both kinds of traffic share its limits, body cap and wiping. Credentials are read
 * from their file for each token asked for, and a refreshed set goes back to that file. The limits
 * and the clock are process-wide, the first behind a mutex, the second in an atomic pointer.
 * Currency checks surround the network steps, so an operation that is no longer current stops
 * there.
 */
#include "zoom_api/client.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "cloud_auth/endpoints.h"
#include "core/clock.h"
#include "core/expected.h"
#include "core/http.h"
#include "network/url.h"
#include "zoom/credentials.h"
#include "zoom/removal.h"
#include "zoom_api/messages.h"
#include "zoom_broker/connection.h"
#include "zoom_broker/status.h"

namespace orvalo::zoom_api {
namespace {

namespace fs = std::filesystem;
namespace http = core::http;
namespace crypto = settings_secrets;

std::unexpected<std::string> fail(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

std::mutex& limits_mutex() {
  static std::mutex m;
  return m;
}
ZoomApiLimits& limits_slot() {
  static ZoomApiLimits limits;
  return limits;
}
// Holds a borrowed pointer: a clock set here must stay alive until another one, or nullptr,
// replaces it and no call is still reading it.
std::atomic<const core::Clock*>& clock_slot() {
  static std::atomic<const core::Clock*> clock{nullptr};
  return clock;
}
const core::Clock& api_clock() {
  const core::Clock* clock = clock_slot().load();
  return clock ? *clock : core::Clock::system();
}

SecureBytes secure_copy(std::string_view text) { return SecureBytes(std::vector<std::uint8_t>(text.begin(), text.end())); }

bool success(long status) { return status >= 200 && status <= 299; }

// An answer body growing chunk by chunk in wiped memory: a full buffer is replaced by one twice its
// size, and the old one is zeroed as it goes.
class WipedBuffer {
 public:
  void append(std::string_view chunk) {
    // used_ never exceeds the buffer's size, so the subtraction cannot wrap. A first chunk of 3000
    // bytes allocates 4096; a second of 3000 does not fit in the remaining 1096, so the buffer
    // grows to max(8192, 6000, 4096) = 8192.
    if (chunk.size() > bytes_.size() - used_) {
      SecureBytes bigger(std::max({bytes_.size() * 2, used_ + chunk.size(), std::size_t{4096}}));
      // The guards here and below keep memcpy from being called with the null pointer an empty
      // buffer or chunk may have.
      if (used_ > 0) std::memcpy(bigger.data(), bytes_.data(), used_);
      bytes_ = std::move(bigger);
    }
    if (!chunk.empty()) std::memcpy(bytes_.data() + used_, chunk.data(), chunk.size());
    used_ += chunk.size();
  }
  // Copies out just the used bytes, so the unused tail of the buffer never reaches the JSON
  // reader.
  SecureBytes take() const {
    return SecureBytes(std::vector<std::uint8_t>(bytes_.data(), bytes_.data() + used_));
  }

 private:
  SecureBytes bytes_;
  std::size_t used_ = 0;
};

// The token endpoint's answer; the tokens are wiped when it goes.
struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_in = 0;

  TokenResponse() = default;
  // Declaring the copy operations and the destructor leaves the type without move operations, so a
  // std::move of it copies. Both objects then hold the tokens, and each wipes its own strings when
  // it is destroyed.
  TokenResponse(const TokenResponse&) = default;
  TokenResponse& operator=(const TokenResponse&) = default;
  ~TokenResponse() {
    crypto::cleanse(access_token);
    crypto::cleanse(refresh_token);
  }
};
ORVALO_RECORD(TokenResponse, "",
              ORVALO_FIELD(access_token),
              ORVALO_FIELD(refresh_token),
              ORVALO_FIELD(expires_in));

// The token endpoint's refusal.
struct OAuthError {
  std::string error;
};
ORVALO_RECORD(OAuthError, "", ORVALO_FIELD(error, json::kOptional));

std::int64_t now_unix_seconds() {
  const std::int64_t ms = api_clock().now_unix_ms();
  // Rounds down on both sides of zero, where plain division would round toward zero: 1999 ms gives
  // 1, -1 ms gives -1 and -1001 ms gives -2.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// The refresh token Zoom no longer accepts: the connection's local data goes, the cache reads
// unverified, and the interface hears of both changes.
std::expected<SecureBytes, std::string> authorization_removed(const zoom::ZoomOperation& op, shell::Emitter* emitter) {
  // Must come before the clearing: an operation that is no longer current returns here and leaves
  // the saved connection data as it is.
  ORVALO_TRY_VOID(zoom::ensure_zoom_operation_current(op));
  (void)ORVALO_TRY(zoom::clear_zoom_connection_data(op.credentials_path()));
  ORVALO_TRY_VOID(zoom_broker::set_zoom_status_cache(op, zoom_broker::CachedStatus::Unverified));
  zoom::emit_zoom_changed(emitter, true);
  return fail(message::kAuthorizationRemoved);
}

// The GET of `request`: its URL must be an http or https address; the query pairs are appended
// form-encoded, in order.
std::optional<http::Request> build_get(const ZoomRequest& request) {
  if (!network::parse_url(request.url)) return std::nullopt;
  http::Request out;
  out.method = "GET";
  out.url = request.url;
  if (!request.query.empty()) {
    // An URL that already has a query is extended, not given a second question mark: "/list?a=1"
    // with the pair b=2 becomes "/list?a=1&b=2".
    out.url += request.url.find('?') == std::string::npos ? '?' : '&';
    out.url += http::form_urlencode(request.query);
  }
  out.headers = {{"Accept", "application/json"}};
  return out;
}

}  // namespace

ZoomApiLimits zoom_api_limits() {
  std::lock_guard lock(limits_mutex());
  return limits_slot();
}

void set_zoom_api_limits(ZoomApiLimits limits) {
  std::lock_guard lock(limits_mutex());
  limits_slot() = limits;
}

void set_zoom_api_clock(const core::Clock* clock) { clock_slot().store(clock); }

ZoomHttpClient::ZoomHttpClient(std::unique_ptr<http::Client> client) : client_(std::move(client)) {}
ZoomHttpClient::ZoomHttpClient(ZoomHttpClient&&) noexcept = default;
ZoomHttpClient& ZoomHttpClient::operator=(ZoomHttpClient&&) noexcept = default;
ZoomHttpClient::~ZoomHttpClient() = default;

std::optional<ZoomResponse> ZoomHttpClient::send(http::Request request) {
  // One snapshot serves the whole request, so a concurrent set_zoom_api_limits cannot mix old and
  // new values in it.
  const ZoomApiLimits limits = zoom_api_limits();
  request.timeout = std::max(std::chrono::milliseconds(1), limits.request_timeout);
  // Connecting may not outlast the request: the defaults give 10000 ms of 30000, while a request
  // limit of 200 ms cuts the connect limit to 200 too.
  request.connect_timeout = std::min(limits.connect_timeout, request.timeout);
  // A redirect answer comes back with its own 3xx status, which the readers treat as a failure,
  // and the bearer token is not carried on to another address.
  request.follow_redirects = false;
  request.buffer_error_bodies = false;
  request.max_body_bytes = kZoomBodyLimit;
  WipedBuffer body;
  // The callback refers to the local `body`, so it may run only while this function is active.
  request.on_body = [&body](std::string_view chunk) {
    body.append(chunk);
    return true;
  };
  auto answer = client_->send(request);
  // Runs before the check for an answer, so a request that failed to go out has its header values
  // and body wiped as well.
  for (auto& header : request.headers) crypto::cleanse(header.value);
  crypto::cleanse(request.body);
  if (!answer) return std::nullopt;
  crypto::cleanse(answer->body);
  return ZoomResponse{answer->status, body.take()};
}

std::expected<ZoomHttpClient, std::string> zoom_http_client() {
  try {
    return ZoomHttpClient(std::make_unique<http::Client>());
  } catch (const std::exception&) {
    return fail(message::kClientFailed);
  }
}

// Verifies the saved connection, then either answers the saved token or exchanges the refresh
// token, saves the new set and reads it back. The file is the only place a token passes from one
// call to the next.
std::expected<SecureBytes, std::string> zoom_access_token(const zoom::ZoomOperation& op, bool force,
                                                          shell::Emitter* emitter) {
  const fs::path& path = op.credentials_path();
  ORVALO_TRY_VOID(zoom_broker::verify_saved_zoom_connection(op, emitter));
  const zoom::Credentials saved = ORVALO_TRY(zoom::load_zoom_credentials(path));
  // The comparison is strict: with expires_at 1000 the saved token still serves at 939, while at
  // 940 the sum equals 1000 and a refresh starts. `force` skips the test for a token that Zoom
  // refused before its time.
  if (!force && now_unix_seconds() + 60 < saved.expires_at) return secure_copy(saved.access_token);

  std::string client_id = ORVALO_TRY(zoom_broker::zoom_app_client_id());
  ORVALO_TRY_VOID(zoom::ensure_zoom_operation_current(op));
  auto client = ORVALO_TRY(zoom_http_client());
  http::Request request;
  request.method = "POST";
  request.url = cloud_auth::cloud_config().zoom_web_base + "/oauth/token";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  std::vector<std::pair<std::string, std::string>> fields = {
      {"grant_type", "refresh_token"}, {"refresh_token", saved.refresh_token}, {"client_id", std::move(client_id)}};
  request.body = http::form_urlencode(fields);
  for (auto& field : fields) crypto::cleanse(field.second);
  auto answer = client.send(std::move(request));
  if (!answer) return fail(message::kRefreshUnsent);
  ORVALO_TRY_VOID(zoom::ensure_zoom_operation_current(op));

  if (answer->status == 400 || answer->status == 401) {
    auto refusal = json::decode_text<OAuthError>(answer->body.view());
    // Only these two codes mean that the refresh token itself is dead. Any other code, a missing
    // one or an unreadable body ends as an ordinary refusal and leaves the saved connection in
    // place.
    if (refusal && (refusal->error == "invalid_grant" || refusal->error == "invalid_token"))
      return authorization_removed(op, emitter);
    return fail(message::kRefreshRefused);
  }
  if (!success(answer->status)) return fail(zoom_error_for_status(answer->status));
  auto tokens = json::decode_text<TokenResponse>(answer->body.view());
  if (!tokens) return fail(message::kUnreadable);

  // Repeated after the network call, because the connection may have changed while Zoom was
  // answering and the new set must not be written over a different one.
  ORVALO_TRY_VOID(zoom_broker::verify_saved_zoom_connection(op, emitter));
  std::optional<zoom::Lease> lease;
  std::error_code ec;
  // The lease comes from the file as it stands now, not from `saved`, which was read before the
  // exchange. With no file there, the save is given no lease.
  if (fs::exists(path, ec)) lease = ORVALO_TRY(zoom::load_zoom_credentials(path)).lease;
  zoom::ZoomTokenSet set{tokens->access_token, tokens->refresh_token, tokens->expires_in};
  // The result is kept and examined only after the two wipes below, so the copies in `set` are
  // zeroed whether or not the save succeeded.
  auto saved_set = zoom::save_zoom_session(path, set, lease);
  crypto::cleanse(set.access_token);
  crypto::cleanse(set.refresh_token);
  ORVALO_TRY_VOID(saved_set);
  const zoom::Credentials fresh = ORVALO_TRY(zoom::load_zoom_credentials(path));
  return secure_copy(fresh.access_token);
}

std::expected<ZoomResponse, std::string> send_zoom_request(ZoomHttpClient& client, const zoom::ZoomOperation& op,
                                                           const ZoomRequest& request, shell::Emitter* emitter) {
  // Built before a token is asked for, so an unusable URL fails without touching the credentials
  // or the network.
  const auto built = build_get(request);
  if (!built) return fail(message::kPrepareFailed);
  auto attempt = [&](const SecureBytes& token) -> std::expected<ZoomResponse, std::string> {
    // Each try works on its own copy: send wipes the request it is given, and the second try must
    // not carry the first one's Authorization header.
    http::Request sent = *built;
    std::string bearer = "Bearer ";
    bearer += token.view();
    sent.headers.push_back({"Authorization", std::move(bearer)});
    auto answer = client.send(std::move(sent));
    if (!answer) return fail(message::kFetchFailed);
    return std::move(*answer);
  };

  const SecureBytes token = ORVALO_TRY(zoom_access_token(op, false, emitter));
  ORVALO_TRY_VOID(zoom::ensure_zoom_operation_current(op));
  ZoomResponse response = ORVALO_TRY(attempt(token));
  ORVALO_TRY_VOID(zoom::ensure_zoom_operation_current(op));
  // Only one repeat is made. A 401 followed by a 200 answers the 200; a second 401 is returned as
  // it is, and a reader turns it into kExpired.
  if (response.status == 401) {
    const SecureBytes fresh = ORVALO_TRY(zoom_access_token(op, true, emitter));
    ORVALO_TRY_VOID(zoom::ensure_zoom_operation_current(op));
    response = ORVALO_TRY(attempt(fresh));
    ORVALO_TRY_VOID(zoom::ensure_zoom_operation_current(op));
  }
  return response;
}

std::string_view zoom_error_for_status(long status) {
  switch (status) {
    case 400:
    case 403: return message::kNotAllowed;
    case 401: return message::kExpired;
    case 404: return message::kNoReport;
    case 429: return message::kLimited;
    // Also takes the statuses that are not errors by themselves, such as an unfollowed 302, next
    // to server failures like 500.
    default: return message::kUnavailable;
  }
}

std::expected<ParticipantPage, std::string> read_participant_page(const ZoomResponse& response) {
  if (!success(response.status)) return fail(zoom_error_for_status(response.status));
  auto page = json::decode_text<ParticipantPage>(response.body.view());
  if (!page) return fail(message::kUnreadable);
  return std::move(*page);
}

std::expected<std::vector<zoom::ZoomInstance>, std::string> read_zoom_instances(const ZoomResponse& response) {
  if (!success(response.status)) return fail(zoom_error_for_status(response.status));
  auto instances = json::decode_text<Instances>(response.body.view());
  if (!instances) return fail(message::kUnreadable);
  return std::move(instances->meetings);
}

std::string encode_past_meeting_uuid(std::string_view uuid) {
  std::string once = http::percent_encode(uuid);
  // Zoom needs the second encoding for these UUIDs, since a slash decoded too early would split
  // the path. "/ab==" becomes "%2Fab%3D%3D" and then "%252Fab%253D%253D"; "a/b" is encoded once,
  // as "a%2Fb".
  if (!uuid.starts_with('/') && uuid.find("//") == std::string_view::npos) return once;
  std::string twice;
  twice.reserve(once.size() + once.size() / 2);
  for (char c : once) {
    if (c == '%')
      twice += "%25";
    else
      twice += c;
  }
  return twice;
}

std::expected<std::vector<Participant>, std::string> fetch_past_meeting_participants(const zoom::ZoomOperation& op,
                                                                                     std::string_view uuid,
                                                                                     shell::Emitter* emitter) {
  const std::string url =
      cloud_auth::cloud_config().zoom_api_base + "/v2/past_meetings/" + encode_past_meeting_uuid(uuid) + "/participants";
  std::vector<Participant> participants;
  std::string page_token;
  std::set<std::string> seen;
  for (;;) {
    auto client = ORVALO_TRY(zoom_http_client());
    const ZoomRequest request{url, {{"page_size", "300"}, {"next_page_token", page_token}}};
    // The access token is looked up again for each page, so one that runs out in the middle of a
    // long report is refreshed on the way.
    const ZoomResponse response = ORVALO_TRY(send_zoom_request(client, op, request, emitter));
    ParticipantPage page = ORVALO_TRY(read_participant_page(response));
    for (auto& participant : page.participants) participants.push_back(std::move(participant));
    // Checked before the last-page test, so the final page counts too: 10000 participants pass,
    // 10001 fail. Full pages of 300 reach this bound on the 34th page.
    if (participants.size() > kMaxParticipants) return fail(message::kTooLarge);
    if (page.next_page_token.empty()) return participants;
    // Stops a paging sequence that would not end. A repeated token fails to insert, and the size
    // test bounds a run of short or empty pages: 100 distinct tokens allow 101 pages.
    if (!seen.insert(page.next_page_token).second || seen.size() > kMaxPageTokens)
      return fail(message::kIncompletePaging);
    page_token = std::move(page.next_page_token);
  }
}

}  // namespace orvalo::zoom_api
