// What the meeting questions (ask your meetings, the team's corpus, one meeting's chat, the
// follow-up draft) share: the context they run in, their refusal texts, the one JSON POST to the
// cloud worker through the authenticated routine, and the worker's chat answer.
//
//   AskContext ctx{.db_path = manager.db_path, .auth = &manager.cloud(), .settings = read};
//   auto body = post_to_meeting_worker(ask_auth(ctx), "/corpus-chat", "corpus-chat", json_text);
//   auto answer = decode_chat_answer(*body);        // the `answer` text, or the reader's message
//
// Stateless; safe from any thread. A request blocks its thread (up to 60 s an attempt).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_auth/cloud_auth.h"
#include "core/json/codec.h"
#include "managers/meeting/types.h"
#include "settings/app_settings.h"

namespace orvalo::managers::transcription {
class TranscriptionManager;
}

namespace orvalo::commands::meetings {

using managers::meeting::CorpusChatAnswer;
using managers::meeting::CorpusSource;
using managers::meeting::FollowUpDraft;
using managers::meeting::FollowUpRecipient;
using managers::meeting::MeetingChatTurn;

inline constexpr std::chrono::seconds kMeetingWorkerTimeout{60};

// The refusals while the meetings mode is not "cloud", and of a meeting recorded on this computer.
inline constexpr std::string_view kAskNeedsCloud =
    "Ask-your-meetings needs Cloud mode \u2014 On device keeps everything on this computer";
inline constexpr std::string_view kChatNeedsCloud =
    "Meeting chat needs Cloud mode \u2014 On device keeps everything on this computer";
inline constexpr std::string_view kFollowUpNeedsCloud =
    "Follow-up drafts need Cloud mode \u2014 On device keeps everything on this computer";
inline constexpr std::string_view kContentsStayHere =
    "This meeting was recorded on this computer, so its contents stay here";

// What the meeting questions use of the running application.
struct AskContext {
  std::filesystem::path db_path;                     // the active account's history.db
  cloud_auth::CloudAuth* auth = nullptr;             // default: the process-wide routine
  std::function<settings::AppSettings()> settings;  // default: the stored settings
  // Unloaded before the on-device model answers; none: nothing to unload.
  std::shared_ptr<managers::transcription::TranscriptionManager> transcription;
};
cloud_auth::CloudAuth& ask_auth(const AskContext& context);
settings::AppSettings ask_settings(const AskContext& context);

// The worker's answer to a chat question: an object with a text `answer` (other keys ignored).
struct ChatResp {
  std::string answer;
};
ORVALO_RECORD(ChatResp, "", ORVALO_FIELD(answer));

// The turns as the worker takes them: an array of {"content": ..., "role": ...}, in order.
nlohmann::json turns_json(const std::vector<MeetingChatTurn>& turns);

// POSTs the JSON text `body` to the worker's `path` under the feature "meetings", 60 s an
// attempt. The body of a 2xx answer; else cloud_meetings_error of a failed send, or
// cloud_worker_error under `label` for a refused answer.
std::expected<std::string, std::string> post_to_meeting_worker(cloud_auth::CloudAuth& auth, std::string_view path,
                                                               std::string_view label, std::string body);

// The `answer` of a worker's chat answer, unchanged; the JSON reader's message when the body is
// not such an object (white space after it allowed).
std::expected<std::string, std::string> decode_chat_answer(std::string_view body);

}  // namespace orvalo::commands::meetings
