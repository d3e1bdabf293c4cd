#include "managers/meeting/cloud_stt_request.h"

#include "audio_toolkit/audio/encoders.h"
#include "cloud_auth/endpoints.h"
#include "logging/log.h"
#include "managers/cloud_stt/language_hint.h"
#include "managers/meeting/transcript_helpers.h"
#include "settings/settings_store.h"

namespace orvalo::managers::meeting {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::managers::meeting::cloud_stt";
constexpr std::string_view kNoSession = "Cloud meetings require sign-in (no auth session)";

}  // namespace

std::string cloud_meetings_error(const cloud_auth::CloudError& error) {
  using Kind = cloud_auth::CloudError::Kind;
  switch (error.kind) {
    case Kind::SignedOut:
      return std::string(kNoSession);
    case Kind::RefreshFailed:
    case Kind::Build:
      return "Cloud meetings: " + error.text();
    case Kind::Network:
      return error.transport ? error.transport->text() : error.text();
    case Kind::Offline:
      return error.text();
  }
  return error.text();
}

std::expected<core::http::Request, std::string> build_meeting_stt_request(core::http::Client&,
                                                                          std::string_view content_type,
                                                                          const std::string& audio,
                                                                          const std::optional<std::string>& hint) {
  core::http::Request r;
  r.method = "POST";
  r.url = cloud_auth::cloud_service_url("/meeting-stt");
  r.headers.push_back({"Content-Type", std::string(content_type)});
  if (hint) r.headers.push_back({"X-Orvalo-Language", *hint});
  r.body = audio;
  r.timeout = kMeetingSttTimeout;
  r.max_body_bytes = kTranscriptBodyLimit;
  return r;
}

std::expected<SttResp, std::string> decode_stt_response(std::string_view body) {
  auto decoded = core::json::decode_text<SttResp>(body);
  if (!decoded) return std::unexpected(decoded.error().message);
  return std::move(*decoded);
}

std::expected<std::string, std::string> meeting_cloud_stt(const MeetingCloudContext& context,
                                                          std::span<const float> samples) {
  // 1, 2. FLAC, else WAV.
  auto flac = context.encode_flac ? context.encode_flac(samples) : audio_toolkit::encode_flac_mono16(samples);
  std::string audio;
  std::string_view content_type = "audio/flac";
  if (flac) {
    audio = std::move(*flac);
  } else {
    logging::warn(kTarget, "meeting stt: FLAC encode failed ({}), sending WAV", flac.error());
    audio = audio_toolkit::wav_bytes_16k_mono(samples);
    content_type = "audio/wav";
  }

  // 3, 4. The hint from the settings of this moment.
  const settings::AppSettings s = context.settings ? context.settings() : settings::get_settings();
  const auto hint = cloud_stt::cloud_language_hint(s.selected_language);

  // 5. Through the routine; every attempt carries the same audio and headers.
  auto& auth = context.auth ? *context.auth : cloud_auth::CloudAuth::global();
  auto reply = auth.send_authenticated(cloud_auth::CloudFeature::Meetings, /*require_session=*/true,
                                       [&](core::http::Client& client) {
                                         return build_meeting_stt_request(client, content_type, audio, hint);
                                       });
  if (!reply) return std::unexpected(cloud_meetings_error(reply.error()));

  // 6. A refusal.
  if (!reply->ok()) return std::unexpected(cloud_worker_error("meeting-stt", reply->status, reply->body));

  // 7, 8. The whole body is at hand; decode it strictly.
  auto decoded = decode_stt_response(reply->body);
  if (!decoded) return std::unexpected(std::move(decoded).error());
  return std::move(decoded->text);
}

UtteranceTranscriber::CloudStt meeting_cloud_route(MeetingCloudContext context) {
  return [context = std::move(context)](const std::vector<float>& samples, const std::string&) {
    return meeting_cloud_stt(context, samples);
  };
}

}  // namespace orvalo::managers::meeting
