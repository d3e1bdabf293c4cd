// The cloud speech-to-text client: sends one finished dictation to the speech service and returns
// its transcript, polished in the same round trip when asked. Every request goes through
// cloud_auth::send_authenticated (credentials, one refresh and resend, reachability).
//
//   prefetch_session_ticket(deps);                          // when the recording starts
//   auto r = transcribe_cloud(samples, /*polish=*/true, "email", field_context, deps);
//   if (!r) fall_back_to_on_device(r.error());              // e.g. "Cloud STT error 500 ..."
//   else paste(r->text);
//
// Both calls block for the transfer: run them on the blocking pool. The only shared state is the
// session ticket, guarded by its own mutex (set_session_ticket / current_session_ticket).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/json/codec.h"
#include "text_field_context/text_field_context.h"

namespace orvalo::shell {
class Emitter;
}
namespace orvalo::settings {
class SettingsAccess;
}
namespace orvalo::cloud_auth {
class CloudAuth;
}

namespace orvalo::managers::cloud_stt {

inline constexpr std::string_view kTarget = "orvalo_app_lib::managers::cloud_stt";
inline constexpr std::size_t kMaxUploadBytes = 25'165'824;  // 24 MiB, about 13 minutes of FLAC
// The most a transcription answer may weigh.
inline constexpr std::uint64_t kTranscriptBodyLimit = 16ull << 20;

struct CloudTiming {
  std::uint64_t stt_ms = 0;
  std::uint64_t polish_ms = 0;
  std::uint64_t auth_ms = 0;
  std::uint64_t server_total_ms = 0;
  std::uint64_t client_total_ms = 0;
  std::uint64_t network_ms = 0;
  bool operator==(const CloudTiming&) const = default;
};

struct CloudTranscript {
  std::string text;                           // trimmed; polished when polish was applied
  std::optional<std::string> raw_transcript;  // the unpolished recognition (JSON replies only)
  std::optional<CloudTiming> timing;          // only when the server sent its timing headers
};

// The JSON reply body: both members required strings.
struct TranscriptBody {
  std::string text;
  std::string raw_transcript;
};
ORVALO_RECORD(TranscriptBody, "", ORVALO_FIELD(text), ORVALO_FIELD(raw_transcript));

struct CloudSttDeps {
  cloud_auth::CloudAuth* auth = nullptr;          // default: CloudAuth::global()
  settings::SettingsAccess* settings = nullptr;   // default: a new record's values
  shell::Emitter* emitter = nullptr;              // `session-claimed`, `device-revoked`
  const core::Clock* clock = nullptr;             // default: the system clock
  std::optional<std::string> endpoint;            // default: cloud_auth::cloud_stt_url()
};

// Uploads `samples` (16 kHz mono) and returns the transcript or the error text shown to the caller:
// "Cloud STT requires sign-in (no auth session)", the encoder's error, "Recording too large for
// cloud STT (N MB > 24 MB, ~13 min) — use local transcription", "Cloud STT " + the routine's error,
// "Cloud STT error <code> <reason>", "Cloud STT response read error: {}" or "Invalid structured
// transcription response".
std::expected<CloudTranscript, std::string> transcribe_cloud(std::span<const float> samples, bool polish,
                                                             std::optional<std::string> surface,
                                                             std::optional<text_field_context::TextFieldContext> field,
                                                             const CloudSttDeps& deps = {});

// Asks the service for a session ticket for the coming upload; logs the outcome, never fails.
void prefetch_session_ticket(const CloudSttDeps& deps = {});

void set_session_ticket(std::optional<std::string> ticket);
std::optional<std::string> current_session_ticket();

// Helpers of the request and the reply, exposed for tests.
std::chrono::seconds attempt_timeout(std::size_t sample_count);
std::string with_polish_off(std::string endpoint);
// The ticket address: the endpoint's last path segment replaced by "session-ticket"; nullopt when
// the endpoint is not an http(s) address.
std::optional<std::string> session_ticket_url(std::string_view endpoint);
// "fast", "balanced", "polish", "stt", "auth" or "network".
std::string_view bottleneck_label(const CloudTiming& timing);
// "500 Internal Server Error"; unknown codes read "599 <unknown status code>".
std::string status_text(long status);
// A header value is usable when every byte is printable ASCII or a tab.
bool usable_header_value(std::string_view value);
// Unsigned decimal with an optional leading "+".
std::optional<std::uint64_t> numeric_header_value(std::string_view value);
// Parses a JSON reply body (object or two-element array); nullopt when it is not a TranscriptBody.
std::optional<TranscriptBody> parse_transcript_body(std::string_view body);

}  // namespace orvalo::managers::cloud_stt
