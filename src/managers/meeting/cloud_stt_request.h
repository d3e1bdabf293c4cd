// The cloud speech-to-text request of one meeting utterance: the samples go to the cloud worker's
// "/meeting-stt" as FLAC (WAV when FLAC encoding fails) with the language hint, through the one
// authenticated request routine, and the answer's text comes back exactly as sent.
//
//   MeetingCloudContext cloud{.settings = read_settings};          // default routine and encoder
//   auto text = meeting_cloud_stt(cloud, utterance.samples);       // blocks: up to 30 s an attempt
//   if (!text) fall_back_to_the_device(text.error());              // e.g. "meeting-stt returned 500 ..."
//
// meeting_cloud_route(cloud) is the same call in the shape the live transcription takes
// (MeetingManagerDeps::cloud_stt).
//
// Every meeting cloud request reports a failed routine call through cloud_meetings_error.
// Stateless; safe from any thread. The call blocks its thread for the transfer.
#pragma once

#include <cstdint>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cloud_auth/cloud_auth.h"
#include "core/http.h"
#include "core/json/positional_record.h"
#include "managers/meeting/live_transcription.h"
#include "settings/app_settings.h"

namespace orvalo::managers::meeting {

inline constexpr std::chrono::seconds kMeetingSttTimeout{30};
// The most a transcription answer may weigh (words with their timings for a long recording).
inline constexpr std::uint64_t kTranscriptBodyLimit = 32ull << 20;

// The worker's answer: an object with the member text (others ignored), or an array of one string.
struct SttResp {
  std::string text;
};
ORVALO_RECORD(SttResp, "", ORVALO_FIELD(text));

// The error a meeting cloud request reports for a failed routine call:
// SignedOut -> "Cloud meetings require sign-in (no auth session)"; RefreshFailed and Build ->
// "Cloud meetings: " + the cloud error's text; Network -> the HTTP client's error text;
// Offline -> the cloud error's own text.
std::string cloud_meetings_error(const cloud_auth::CloudError& error);

// The request for one attempt: POST "/meeting-stt" with the content type, the audio and the
// X-Orvalo-Language hint when there is one; 30 s.
std::expected<core::http::Request, std::string> build_meeting_stt_request(core::http::Client& client,
                                                                          std::string_view content_type,
                                                                          const std::string& audio,
                                                                          const std::optional<std::string>& hint);

// Decodes the answer body strictly (white space around the value allowed; a missing, repeated or
// non-text member and anything else fail with the JSON reader's message).
std::expected<SttResp, std::string> decode_stt_response(std::string_view body);

struct MeetingCloudContext {
  cloud_auth::CloudAuth* auth = nullptr;              // default: the process-wide routine
  std::function<settings::AppSettings()> settings;   // default: the stored settings
  // The FLAC encoder of the utterance; default: encode_flac_mono16.
  std::function<std::expected<std::string, std::string>(std::span<const float>)> encode_flac;
};

// Sends the utterance (16 kHz mono) and returns its text, possibly empty, or the error.
std::expected<std::string, std::string> meeting_cloud_stt(const MeetingCloudContext& context,
                                                          std::span<const float> samples);

// meeting_cloud_stt as the live transcription's cloud step.
UtteranceTranscriber::CloudStt meeting_cloud_route(MeetingCloudContext context = {});

}  // namespace orvalo::managers::meeting

template <>
struct orvalo::core::json::Codec<orvalo::managers::meeting::SttResp>
    : orvalo::core::json::PositionalRecordCodec<orvalo::managers::meeting::SttResp> {};
