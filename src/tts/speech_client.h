// The HTTP client of the speech synthesis worker (base address cloud_auth::tts_worker_url()).
// Two request kinds, both sent through cloud_auth::send_authenticated (CloudFeature::ReadAloud):
//
//   auto r = tts::post_speech({{"text", t}, {"voice", v}, {"continuation", false}}, t.size());
//   if (r) play(r->audio, r->marks); else log(r.error());     // plain message texts
//
//   auto a = tts::synthesize_cloud(t, "speechify.nova", false, SpeechRequestFormat::mp3(128000, 24000), 1.0f);
//   if (!a && a.error().kind == NarrationError::Kind::SignedOut) ...
//
// post_speech asks "/speech" for one read-aloud chunk and gets JSON {audio: base64 MP3, marks};
// 429, 502, 503 and 504 are tried up to three times, waiting the answer's Retry-After (whole
// seconds, at most kLongestRetryAfter; a longer one ends the retries at once) or 1.5 s.
// synthesize_cloud asks the root for one narration chunk as raw audio in the requested format and
// checks that the answer is what was asked for; it retries the same four statuses after 1.5 s and
// 3 s. Neither logs the text it sends; error bodies reach the log cut to kLoggedBodyLimit bytes.
//
// Threading: both block for the exchange and its waits; run them on the blocking pool. Any number
// may run at once, but every request of either kind holds one of the three permits of
// SPEECH_REQUEST_SLOTS (first come, first served) from before its first attempt to its end, waits
// included; the permit comes back on every path. A raised `cancel` token ends a transfer at its
// next progress callback and stops before the next attempt.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/clock.h"
#include "core/semaphore.h"
#include "core/task.h"
#include "tts/speech_audio.h"
#include "tts/speech_decoding.h"
#include "tts/speech_request.h"

namespace orvalo::cloud_auth {
class CloudAuth;
}

namespace orvalo::tts {

inline constexpr std::string_view kTarget = "orvalo_app_lib::tts";
// Requests in flight to the speech worker, across the whole process.
inline constexpr std::size_t kSpeechRequestSlots = 3;
inline constexpr int kMaxAttempts = 3;
// The retry delay when the answer names none (and every post_speech wait's default).
inline constexpr std::chrono::milliseconds kDefaultRetryDelay{1500};
// The longest Retry-After post_speech waits out; a longer one fails the request at once, so one
// answer cannot hold one of the three shared permits for hours.
inline constexpr std::chrono::seconds kLongestRetryAfter{10};
// The whole-exchange limit of one narration request.
inline constexpr std::chrono::seconds kNarrationRequestTimeout{180};
// The most of an error body a log line carries (bytes).
inline constexpr std::size_t kLoggedBodyLimit = 512;

// The process-wide request slots, never closed.
inline core::FairSemaphore SPEECH_REQUEST_SLOTS{kSpeechRequestSlots};

struct SpeechClientDeps {
  cloud_auth::CloudAuth* auth = nullptr;  // default: CloudAuth::global()
  core::Sleeper* sleeper = nullptr;       // the retry waits; default: real sleeps
  const core::Clock* clock = nullptr;     // the round-trip time; default: the system clock
  std::optional<std::string> base_url;    // default: cloud_auth::tts_worker_url()
  std::optional<core::CancelToken> cancel;
  // How the synthesis paths check that audio plays before the speech cache keeps it (and that a
  // cached entry still does before it is served); default: default_speech_decoder().
  DecodeAudio decode;
};

// One read-aloud chunk: POSTs `body` unchanged to "<base>/speech". `chars` (the text's length in
// bytes) is used only in log lines. Errors: "TTS request slot closed", "Orvalo TTS speech request
// failed: {CloudError}", "Orvalo TTS speech error ({status}): {body}", "Failed to parse TTS
// speech response: {}", "No audio in TTS speech response", "Failed to decode TTS audio: {}".
std::expected<SpeechAudio, std::string> post_speech(const nlohmann::json& body, std::size_t chars,
                                                    const SpeechClientDeps& deps = {});

// One narration chunk as raw audio bytes. `voice` "speechify.<name>" selects the speechify engine
// (with "language": "en"), any other id the soniox one; `speed` is sent, clamped to 0.7 .. 1.3 and
// rounded to hundredths, only when it differs from 1 by more than 0.001. Errors: Unavailable (400,
// or an answer whose engine, format or speechify sample rate is not the one asked for),
// SignedOut (401, 403), Failed with "request slot closed", the CloudError text, "the voice service
// sent no audio" or "voice service answered {status}".
std::expected<std::vector<std::uint8_t>, NarrationError> synthesize_cloud(
    std::string_view text, std::string_view voice, bool continuation, const SpeechRequestFormat& format,
    float speed, const SpeechClientDeps& deps = {});

// Pieces of the two requests, exposed for tests.
// The wait a Retry-After header asks for: whole seconds (optional "+", digits only, printable
// bytes) times 1000; nullopt for a missing header or any other form.
std::optional<std::chrono::milliseconds> retry_after_delay(const std::optional<std::string>& header);
// The request body of synthesize_cloud.
nlohmann::json narration_request_body(std::string_view text, std::string_view voice, bool continuation,
                                      const SpeechRequestFormat& format, float speed);
// `body` for a log line: at most kLoggedBodyLimit bytes (never splitting a UTF-8 sequence), every
// control character replaced by "?".
std::string loggable_body(std::string_view body);

}  // namespace orvalo::tts
