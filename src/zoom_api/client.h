// The client of Zoom's OAuth token endpoint and of Zoom's REST API (version 2), used once a Zoom
// account is connected. Every call runs inside a Zoom operation (zoom/operation.h): the caller has
// begun it and holds the Zoom operation lock for the whole exchange; the currency check runs
// before and after every network step here.
//
//   auto client = ORVALO_TRY(zoom_api::zoom_http_client());
//   auto response = ORVALO_TRY(zoom_api::send_zoom_request(client, op, {url, {{"page_size", "300"}}}, emitter));
//   auto page = ORVALO_TRY(zoom_api::read_participant_page(response));
//   // or all pages at once:
//   auto participants = ORVALO_TRY(zoom_api::fetch_past_meeting_participants(op, uuid, emitter));
//
// The access token is never kept between operations: each request takes it from the saved
// credentials through zoom_access_token, which refreshes it with Zoom as a public client (client id,
// no secret) when it expires within 60 s, and saves the new set before it is used. A 401 answer
// leads to one forced refresh and one more try, never more.
//
// Secrets: tokens, request bodies that carry them and every answer body live in wiped memory
// (SecureBytes or strings cleansed before release); nothing here logs. Failures are the
// sentences of zoom_api/messages.h or those of the zoom and zoom_broker modules, unchanged.
//
// Threading: blocking (network); run on the blocking pool. Safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/codec.h"
#include "settings_secrets/crypto.h"
#include "zoom/operation.h"
#include "zoom/types.h"

namespace orvalo::core {
class Clock;
}
namespace orvalo::core::http {
class Client;
struct Request;
struct Response;
struct Error;
}  // namespace orvalo::core::http
namespace orvalo::shell {
class Emitter;
}

namespace orvalo::zoom_api {

namespace json = ::orvalo::core::json;
using settings_secrets::SecureBytes;

// One participant of a past meeting's report. Only `name` is used; the address is read and dropped.
struct Participant {
  std::string name;
  std::string user_email;

  bool operator==(const Participant&) const = default;
};
ORVALO_RECORD(Participant, "",
              ORVALO_FIELD(name, json::kOptional),
              ORVALO_FIELD(user_email, json::kOptional));

// One page of the participant report.
struct ParticipantPage {
  std::vector<Participant> participants;
  std::string next_page_token;
};
ORVALO_RECORD(ParticipantPage, "",
              ORVALO_FIELD(participants, json::kOptional),
              ORVALO_FIELD(next_page_token, json::kOptional));

// The past instances of a meeting number.
struct Instances {
  std::vector<zoom::ZoomInstance> meetings;
};
ORVALO_RECORD(Instances, "", ORVALO_FIELD(meetings, json::kOptional));

// The limits of the client (tests shorten the request limit).
struct ZoomApiLimits {
  std::chrono::milliseconds request_timeout{30000};  // the whole request, answer included
  std::chrono::milliseconds connect_timeout{10000};
};
// The bounds of one participant report.
inline constexpr std::size_t kMaxParticipants = 10000;
inline constexpr std::size_t kMaxPageTokens = 100;
// The most one Zoom API answer may weigh (a page of 300 meetings or participants is far less).
inline constexpr std::uint64_t kZoomBodyLimit = 8ull << 20;
ZoomApiLimits zoom_api_limits();
void set_zoom_api_limits(ZoomApiLimits limits);
// The clock token expiry is read on (nullptr: the system clock).
void set_zoom_api_clock(const core::Clock* clock);

// A GET request of an URL with query pairs, sent in this order (an empty value is still sent).
struct ZoomRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> query;
};

// A Zoom answer: its status and its whole body in wiped memory.
struct ZoomResponse {
  long status = 0;
  SecureBytes body;
};

// An HTTP client whose every request must finish within the request limit and which never follows
// a redirect. Move-only.
class ZoomHttpClient {
 public:
  explicit ZoomHttpClient(std::unique_ptr<core::http::Client> client);
  ZoomHttpClient(ZoomHttpClient&&) noexcept;
  ZoomHttpClient& operator=(ZoomHttpClient&&) noexcept;
  ~ZoomHttpClient();

  // Sends `request` with this client's limits (any redirect setting of the request is overridden);
  // the answer body is collected in wiped memory whatever the status, and the request's header
  // values and body are wiped once it has gone. nullopt when it could not be sent or finish in time.
  std::optional<ZoomResponse> send(core::http::Request request);

 private:
  std::unique_ptr<core::http::Client> client_;
};

// kClientFailed when the client cannot be built.
std::expected<ZoomHttpClient, std::string> zoom_http_client();

// The access token to use: the saved one unless `force` is set or it expires within 60 s, else a
// refreshed one (saved before it is answered). A refresh token Zoom no longer accepts clears the
// connection's local data (imported names stay), marks the status cache unverified and announces
// both changes; then kAuthorizationRemoved.
std::expected<SecureBytes, std::string> zoom_access_token(const zoom::ZoomOperation& op, bool force,
                                                          shell::Emitter* emitter);

// One authorised GET; after a 401 one forced refresh and one more try. The answer of any status is
// returned for the readers below. kPrepareFailed for a request that cannot be built, kFetchFailed
// when it cannot be sent or does not finish in time.
std::expected<ZoomResponse, std::string> send_zoom_request(ZoomHttpClient& client, const zoom::ZoomOperation& op,
                                                           const ZoomRequest& request, shell::Emitter* emitter);

// The sentence for a status outside 200 to 299.
std::string_view zoom_error_for_status(long status);

// The readers: a status outside 200 to 299 is zoom_error_for_status's sentence (body unread); a
// body that is not exactly one JSON value of the record's shape is kUnreadable.
std::expected<ParticipantPage, std::string> read_participant_page(const ZoomResponse& response);
std::expected<std::vector<zoom::ZoomInstance>, std::string> read_zoom_instances(const ZoomResponse& response);

// The path segment of a meeting instance UUID: unreserved bytes kept, every other byte as %XX
// (upper case); encoded twice ("%" as "%25") when the UUID begins with "/" or contains "//".
std::string encode_past_meeting_uuid(std::string_view uuid);

// Every participant of the report of one meeting instance, in Zoom's order across all pages (300 a
// page). kTooLarge beyond 10,000 participants, kIncompletePaging for a repeated page token or a
// 101st one; any request's failure ends the fetch with its sentence.
std::expected<std::vector<Participant>, std::string> fetch_past_meeting_participants(const zoom::ZoomOperation& op,
                                                                                     std::string_view uuid,
                                                                                     shell::Emitter* emitter);

}  // namespace orvalo::zoom_api
