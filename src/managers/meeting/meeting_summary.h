// The cloud notes of one finished meeting: the labelled transcript (joined with the call it
// continues and cut to size) and what the computer knows about the meeting go to the cloud
// worker's "/meeting-summary" in one request; the decoded answer is written into the meeting row
// (sections, action items, participants, title, company, speaker names or guesses, folder
// suggestions).
//
//   MeetingSummaryContext cloud = summary_context(manager);
//   auto done = request_meeting_summary(cloud, manager.db_path, id);   // blocks: up to 90 s an attempt
//   if (!done && done.error().send_error && done.error().send_error->kind == Kind::Offline) hold();
//
// Neither function writes `status` or `summary_error`: the notes step records the outcome. The
// database work opens its own connections and holds none across the request, so the user may
// edit the meeting meanwhile. Stateless; safe from any thread; the request blocks its thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_auth/cloud_auth.h"
#include "core/json/codec.h"
#include "managers/meeting/types.h"
#include "settings/app_settings.h"

namespace orvalo::shell {
class Emitter;
}

namespace orvalo::managers::meeting {

class MeetingManager;

inline constexpr std::chrono::seconds kMeetingSummaryTimeout{90};
// The most a summary answer may weigh.
inline constexpr std::uint64_t kMeetingSummaryBodyLimit = 16ull << 20;
// A transcript longer than this many characters is cut to its head and tail around a marker.
inline constexpr std::size_t kSummaryTranscriptLimit = 48'000;
inline constexpr std::size_t kSummaryTranscriptHead = 32'000;
inline constexpr std::size_t kSummaryTranscriptTail = 16'000;
inline constexpr std::size_t kSummaryTitleLimit = 80;
inline constexpr std::string_view kRejoinedMarker = "\n\n[\u2014 rejoined the call \u2014]\n\n";
inline constexpr std::string_view kTruncatedMarker = "\n[... transcript truncated ...]\n";

// The worker's answer. Unknown keys are ignored, a repeated key is "duplicate field"; null counts
// as missing for the texts and the number and is an error for the arrays and the object.
struct SummaryResp {
  std::vector<MeetingSection> sections;
  std::vector<std::string> action_items;
  std::vector<std::string> participants;
  std::optional<std::string> title;
  std::map<std::string, std::string> speaker_names;
  std::optional<std::string> suggested_folder;
  std::optional<std::string> company_name;
  std::optional<std::string> company_domain;
  std::optional<double> company_confidence;
  std::optional<std::string> category;
};
ORVALO_RECORD(SummaryResp, "", ORVALO_FIELD(sections), ORVALO_FIELD_AS(action_items, "actionItems"),
              ORVALO_FIELD(participants, core::json::kOptional), ORVALO_FIELD(title),
              ORVALO_FIELD_AS(speaker_names, "speakerNames", core::json::kOptional),
              ORVALO_FIELD_AS(suggested_folder, "suggestedFolder"), ORVALO_FIELD_AS(company_name, "companyName"),
              ORVALO_FIELD_AS(company_domain, "companyDomain"),
              ORVALO_FIELD_AS(company_confidence, "companyConfidence"), ORVALO_FIELD(category));

// Decodes the answer body strictly; the JSON reader's message on failure.
std::expected<SummaryResp, std::string> decode_summary_response(std::string_view body);

// The meeting row as read before the request.
struct SummaryMeetingRow {
  std::string title;
  std::string template_id;
  std::string user_notes;
  std::optional<std::string> roster_hint;
  bool title_custom = false;
  std::int64_t duration_ms = 0;
  bool usage_reported = false;
};

// What was sent besides the row, as apply_meeting_summary needs it.
struct SummaryRoster {
  std::vector<MeetingAttendee> attendees;
  std::vector<std::string> names;    // `roster`: the attendees' names that are not blank
  std::vector<std::string> domains;  // `rosterDomains`
  std::size_t size = 0;              // `rosterSize`
};

// The earlier meeting's transcript, the rejoin marker and the current one; the current one alone
// when there is no earlier transcript or it is blank.
std::string join_continued_transcript(const std::optional<std::string>& earlier, std::string current);
// A text of more than 48,000 characters becomes its first 32,000 characters, the truncation
// marker and its last 16,000; a shorter one is returned unchanged. Characters are never split.
std::string cut_summary_transcript(std::string text);

struct MeetingSummaryContext {
  cloud_auth::CloudAuth* auth = nullptr;             // default: the process-wide routine
  shell::Emitter* emitter = nullptr;                 // meetings-updated; none: not sent
  std::function<settings::AppSettings()> settings;  // default: the stored settings
};
// The manager's routine, application handle and settings.
MeetingSummaryContext summary_context(const MeetingManager& manager);

// Why a summary was not written: the text the notes step stores, and the routine's error when the
// request could not be sent (its kind tells a held Offline request from a failure).
struct SummaryFailure {
  std::string message;
  std::optional<cloud_auth::CloudError> send_error;
};

// Requests and applies the notes of meeting `meeting_id`. Success includes a blank transcript,
// for which nothing is sent. Errors: the database's, "Cloud meetings require sign-in (no auth
// session)", the transport's, the Offline error's text, "Cloud meetings: ...", the worker's refusal
// ("meeting_..." or "meeting-summary returned 401 Unauthorized"), the decoding error, or
// apply_meeting_summary's. Nothing is written before a decoded answer.
std::expected<void, SummaryFailure> request_meeting_summary(const MeetingSummaryContext& context,
                                                            const std::filesystem::path& db_path,
                                                            std::string_view meeting_id);

// Writes a decoded answer into the meeting row: company domain, notes (and the title unless the
// user chose it) with usage_reported = 1, then the one-to-one names or the speaker guesses, and on
// the first summary folder suggestions while the meeting is not filed. The database's error ends
// it; the updates before the failure stay written (a failed suggestion update is ignored).
std::expected<void, std::string> apply_meeting_summary(const MeetingSummaryContext& context,
                                                       const std::filesystem::path& db_path,
                                                       std::string_view meeting_id, const SummaryResp& answer,
                                                       const SummaryMeetingRow& row, const SummaryRoster& roster,
                                                       std::string_view transcript);

}  // namespace orvalo::managers::meeting
