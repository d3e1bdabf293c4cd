#include "tts/speech_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "cloud_auth/cloud_auth.h"
#include "cloud_auth/endpoints.h"
#include "core/http.h"
#include "core/http_status.h"
#include "core/strings.h"
#include "logging/log.h"
#include "settings_secrets/crypto.h"

namespace orvalo::tts {
namespace {

namespace http = core::http;

core::Sleeper& sleeper_of(const SpeechClientDeps& deps) {
  static core::RealSleeper real;
  return deps.sleeper ? *deps.sleeper : real;
}

const core::Clock& clock_of(const SpeechClientDeps& deps) { return deps.clock ? *deps.clock : core::Clock::system(); }

cloud_auth::CloudAuth& auth_of(const SpeechClientDeps& deps) {
  return deps.auth ? *deps.auth : cloud_auth::CloudAuth::global();
}

std::string base_of(const SpeechClientDeps& deps) { return deps.base_url ? *deps.base_url : cloud_auth::tts_worker_url(); }

bool cancelled(const SpeechClientDeps& deps) { return deps.cancel && deps.cancel->cancelled(); }

bool retryable(long status) { return status == 429 || status == 502 || status == 503 || status == 504; }

// Sends one JSON POST through the sign-in routine; the body is built once and reused by a resend.
std::expected<http::Response, cloud_auth::CloudError> send_json(const SpeechClientDeps& deps, const std::string& url,
                                                                const std::string& payload,
                                                                std::chrono::milliseconds timeout) {
  return auth_of(deps).send_authenticated(
      cloud_auth::CloudFeature::ReadAloud, /*require_session=*/true,
      [&](http::Client&) -> std::expected<http::Request, std::string> {
        http::Request r;
        r.method = "POST";
        r.url = url;
        r.headers = {{"Content-Type", "application/json"}};
        r.body = payload;
        r.timeout = timeout;
        r.max_body_bytes = core::http::kAudioBodyLimit;
        if (deps.cancel) r.on_progress = core::http_progress_check(*deps.cancel);
        return r;
      });
}

// The header's value when present and made of printable bytes, else empty.
std::string checked_header(const http::Response& res, std::string_view name) {
  auto value = res.header(name);
  return value && http::usable_header_value(*value) ? *value : std::string();
}

std::expected<SpeechAudio, std::string> speech_answer(const http::Response& res, std::size_t chars,
                                                      std::chrono::steady_clock::time_point start,
                                                      const SpeechClientDeps& deps) {
  nlohmann::json answer;
  try {
    answer = nlohmann::json::parse(res.body);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(fmt::format("Failed to parse TTS speech response: {}", e.what()));
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_of(deps).monotonic() - start);
  logging::info(kTarget, "tts: proxy round trip {}ms for {} chars", elapsed.count(), chars);

  if (!answer.is_object()) return std::unexpected(std::string("No audio in TTS speech response"));
  const auto audio = answer.find("audio");
  if (audio == answer.end() || !audio->is_string()) return std::unexpected(std::string("No audio in TTS speech response"));
  auto bytes = settings_secrets::base64_decode(audio->get_ref<const std::string&>());
  if (!bytes) return std::unexpected(std::string("Failed to decode TTS audio: not valid standard base64"));
  SpeechAudio out;
  out.audio = std::move(*bytes);
  if (const auto marks = answer.find("marks"); marks != answer.end()) out.marks = *marks;
  return out;
}

}  // namespace

std::optional<std::chrono::milliseconds> retry_after_delay(const std::optional<std::string>& header) {
  if (!header || !http::usable_header_value(*header)) return std::nullopt;
  const auto seconds = http::numeric_header_value(*header);
  if (!seconds) return std::nullopt;
  // Anything above the longest wait is refused by the caller; keep the product from overflowing.
  const auto capped = std::min<std::uint64_t>(*seconds, static_cast<std::uint64_t>(INT64_MAX / 1000));
  return std::chrono::milliseconds(static_cast<std::int64_t>(capped) * 1000);
}

std::string loggable_body(std::string_view body) {
  std::size_t end = std::min(body.size(), kLoggedBodyLimit);
  // Step back over continuation bytes so a cut never splits a UTF-8 sequence.
  if (end < body.size()) {
    while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
  }
  std::string out(body.substr(0, end));
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) c = '?';
  }
  return out;
}

std::expected<SpeechAudio, std::string> post_speech(const nlohmann::json& body, std::size_t chars,
                                                    const SpeechClientDeps& deps) {
  const std::string url = base_of(deps) + "/speech";
  auto permit = SPEECH_REQUEST_SLOTS.acquire();
  if (!permit) return std::unexpected(std::string("TTS request slot closed"));
  const auto start = clock_of(deps).monotonic();
  const std::string payload = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  for (int attempt = 1;; ++attempt) {
    if (cancelled(deps)) return std::unexpected(std::string("Orvalo TTS speech request failed: cancelled"));
    auto res = send_json(deps, url, payload, std::chrono::milliseconds{0});
    if (!res) return std::unexpected(fmt::format("Orvalo TTS speech request failed: {}", res.error().text()));
    if (res->ok()) return speech_answer(*res, chars, start, deps);

    const auto status = http::status_text(res->status);
    const auto asked = retry_after_delay(res->header("Retry-After"));
    const std::string text = core::lossy_utf8(res->body);
    const bool too_long = asked && *asked > kLongestRetryAfter;
    if (retryable(res->status) && attempt < kMaxAttempts && !too_long) {
      const auto delay = asked.value_or(kDefaultRetryDelay);
      logging::warn(kTarget, "tts: proxy returned {} for {} chars — retry {} in {}ms", status, chars, attempt,
                    delay.count());
      sleeper_of(deps).sleep_for(delay);
      continue;
    }
    logging::warn(kTarget, "tts: proxy error ({}) for {} chars: {}", status, chars, loggable_body(text));
    return std::unexpected(fmt::format("Orvalo TTS speech error ({}): {}", status, text));
  }
}

nlohmann::json narration_request_body(std::string_view text, std::string_view voice, bool continuation,
                                      const SpeechRequestFormat& format, float speed) {
  constexpr std::string_view kSpeechify = "speechify.";
  const bool speechify = voice.size() >= kSpeechify.size() && voice.starts_with(kSpeechify);
  nlohmann::json body = {{"text", text},
                         {"voice", voice},
                         {"continuation", continuation},
                         {"engine", speechify ? "speechify" : "soniox"}};
  if (speechify) body["language"] = "en";
  if (format.kind == SpeechRequestFormat::Kind::Mp3) {
    body["format"] = "mp3";
    body["bitrate"] = format.bitrate;
  } else {
    body["format"] = "pcm";
  }
  body["sample_rate"] = format.sample_rate;
  if (std::fabs(speed - 1.0f) > 0.001f) {
    const double clamped = static_cast<double>(std::clamp(speed, 0.7f, 1.3f));
    body["speed"] = std::round(clamped * 100.0) / 100.0;
  }
  return body;
}

std::expected<std::vector<std::uint8_t>, NarrationError> synthesize_cloud(std::string_view text, std::string_view voice,
                                                                          bool continuation,
                                                                          const SpeechRequestFormat& format, float speed,
                                                                          const SpeechClientDeps& deps) {
  const auto body = narration_request_body(text, voice, continuation, format, speed);
  const std::string engine = body["engine"].get<std::string>();
  const bool mp3 = format.kind == SpeechRequestFormat::Kind::Mp3;
  const std::string_view expected_format = mp3 ? "mp3" : "pcm_s16le";
  const bool default_shape = engine == "soniox" && mp3 && format.bitrate == 128000 && format.sample_rate == 24000;
  const std::string payload = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string url = base_of(deps);

  auto permit = SPEECH_REQUEST_SLOTS.acquire();
  if (!permit) return std::unexpected(NarrationError::failed("request slot closed"));

  for (int attempt = 1;; ++attempt) {
    if (cancelled(deps)) return std::unexpected(NarrationError::failed("cancelled"));
    auto res = send_json(deps, url, payload, kNarrationRequestTimeout);
    if (!res) return std::unexpected(NarrationError::failed(res.error().text()));
    if (res->ok()) {
      const auto answered_format = checked_header(*res, "X-Orvalo-Format");
      const bool format_ok = answered_format == expected_format || (answered_format.empty() && default_shape);
      const bool rate_ok = engine != "speechify" || checked_header(*res, "X-Orvalo-Sample-Rate") == "24000";
      if (checked_header(*res, "X-Orvalo-Engine") != engine || !format_ok || !rate_ok) {
        return std::unexpected(NarrationError::unavailable());
      }
      if (res->body.empty()) return std::unexpected(NarrationError::failed("the voice service sent no audio"));
      return std::vector<std::uint8_t>(res->body.begin(), res->body.end());
    }
    if (res->status == 400) return std::unexpected(NarrationError::unavailable());
    if (res->status == 401 || res->status == 403) return std::unexpected(NarrationError::signed_out());
    const auto status = http::status_text(res->status);
    if (retryable(res->status) && attempt < kMaxAttempts) {
      logging::warn(kTarget, "tts: narration chunk got {}, retry {}", status, attempt);
      sleeper_of(deps).sleep_for(attempt * kDefaultRetryDelay);
      continue;
    }
    return std::unexpected(NarrationError::failed(fmt::format("voice service answered {}", status)));
  }
}

}  // namespace orvalo::tts
