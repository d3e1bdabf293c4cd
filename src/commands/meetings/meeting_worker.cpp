/*
 * Holds the steps that meeting questions share on their way to the cloud worker: choosing the
 * authentication routine and settings, shaping the turns, sending the JSON and reading the answer.
 * A caller builds the body text, posts it, and passes the returned body to decode_chat_answer.
 */
#include "commands/meetings/meeting_worker.h"

#include <nlohmann/json.hpp>

#include "cloud_auth/endpoints.h"
#include "managers/meeting/cloud_stt_request.h"
#include "managers/meeting/transcript_helpers.h"
#include "settings/settings_store.h"

namespace orvalo::commands::meetings {

// The context doesn't own its routine, so a caller's own must outlive the reference returned here.
cloud_auth::CloudAuth& ask_auth(const AskContext& context) {
  return context.auth ? *context.auth : cloud_auth::CloudAuth::global();
}

// Each call asks again and returns a value of its own, so a later change of the settings shows
// only in a new call.
settings::AppSettings ask_settings(const AskContext& context) {
  return context.settings ? context.settings() : settings::get_settings();
}

nlohmann::json turns_json(const std::vector<MeetingChatTurn>& turns) {
  // Starts as an explicit array, so an empty history is sent as [] and not as null.
  auto out = nlohmann::json::array();
  for (const auto& turn : turns) out.push_back({{"content", turn.content}, {"role", turn.role}});
  return out;
}

std::expected<std::string, std::string> post_to_meeting_worker(cloud_auth::CloudAuth& auth, std::string_view path,
                                                               std::string_view label, std::string body) {
  const std::string url = cloud_auth::cloud_service_url(path);
  // A resend after a token refresh carries the same body and time limit.
  auto reply = auth.send_authenticated(cloud_auth::CloudFeature::Meetings, /*require_session=*/true,
                                       [&](core::http::Client&) -> std::expected<core::http::Request, std::string> {
                                         core::http::Request r;
                                         r.method = "POST";
                                         r.url = url;
                                         r.headers.push_back({"Content-Type", "application/json"});
                                         // Copied, not moved, because this builder can run again
                                         // for a resend, which would then carry an empty body.
                                         r.body = body;
                                         r.timeout = kMeetingWorkerTimeout;
                                         r.max_body_bytes = core::http::kChatBodyLimit;
                                         return r;
                                       });
  // Two kinds of failure are told apart: no reply at all, and a reply whose status is not a
  // success.
  if (!reply) return std::unexpected(managers::meeting::cloud_meetings_error(reply.error()));
  if (!reply->ok()) return std::unexpected(managers::meeting::cloud_worker_error(label, reply->status, reply->body));
  return std::move(reply->body);
}

std::expected<std::string, std::string> decode_chat_answer(std::string_view body) {
  auto decoded = core::json::decode_text<ChatResp>(body);
  if (!decoded) return std::unexpected(std::move(decoded).error().message);
  return std::move(decoded->answer);
}

}  // namespace orvalo::commands::meetings
