// Meeting rows of `history.db` and their records: how a `meetings` row becomes a `Meeting`, the
// one statement that changes a meeting's status, the JSON forms sent to the web interface, and
// the readers and writers of the notes records stored as JSON text inside a row.
//
//   auto m = ORVALO_TRY(load_meeting(db_path, id));                       // "Meeting not found: {id}"
//   ORVALO_TRY_VOID(set_meeting_status(db_path, id, status::kProcessing, std::nullopt));
//   std::string answer = serialize_meeting(m);                            // 27 keys, compact
//
//   // a query of its own over the same columns:
//   auto stmt = db.prepare(std::string("SELECT ") + std::string(kMeetingColumns) + " FROM meetings ...");
//   while (*stmt->step()) meetings.push_back(ORVALO_TRY(meeting_from_row(*stmt)));
//
// Every operation opens its own connection through the history store and closes it when done;
// nothing here holds a lock or announces anything, so any thread may call it. A JSON column that
// cannot be read becomes an empty value and never fails the row; a column of the wrong SQL type
// fails the row with the database error.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.h"
#include "core/sqlite.h"
#include "managers/meeting/types.h"

namespace orvalo::managers::meeting {

// The values of the `status` column.
namespace status {
inline constexpr std::string_view kRecording = "recording";      // inserted when a recording starts
inline constexpr std::string_view kProcessing = "processing";    // stop, reprocess, recording import
inline constexpr std::string_view kInterrupted = "interrupted";  // incomplete or failed transcript
inline constexpr std::string_view kReady = "ready";              // notes written, held or failed
// Announced in `meeting-state` when a recording is cancelled; never stored.
inline constexpr std::string_view kCancelled = "cancelled";
}  // namespace status

// The `summary_error` values the recorder writes (the notes step writes its own texts).
namespace summary_error {
// Utterances were lost or no segment arrived; the channel files were kept to transcribe again.
inline constexpr std::string_view kStreamDegraded = "stream_degraded";
// Transcription of kept or imported audio failed.
inline constexpr std::string_view kUploadFailed = "upload_failed";
}  // namespace summary_error

// The 27 columns meeting_from_row reads, in its order (not the JSON order: `call_id` comes before
// `speaker_guesses`, `share_consent` last). Every query feeding it selects exactly these.
inline constexpr std::string_view kMeetingColumns =
    "id, title, source, template_id, started_at, duration_ms, status, audio_path, sections, action_items, "
    "user_notes, has_system_audio, summary_error, folder, participants, attendees, continues, speaker_names, "
    "call_id, speaker_guesses, company_domain, share_optout, captured_mode, app_roster, app_roster_exact, "
    "folder_suggestions, share_consent";

// The current row of `row` (selected with kMeetingColumns) as a Meeting; a column of the wrong SQL
// type is the database error. Damaged JSON columns read as empty.
std::expected<Meeting, core::sqlite::Error> meeting_from_row(const core::sqlite::Statement& row);

// The meeting `id` of the database at `db_path`; "Meeting not found: {id}" when there is no such
// row, else the database error's text.
std::expected<Meeting, std::string> load_meeting(const std::filesystem::path& db_path, std::string_view id);

// Sets `status`, and `summary_error` when one is given (an absent one keeps the stored value). An id
// without a row is not an error. Announces nothing.
std::expected<void, core::sqlite::Error> set_meeting_status(const std::filesystem::path& db_path, std::string_view id,
                                                            std::string_view status,
                                                            std::optional<std::string_view> summary_error);

// False only when the database answers that there is no row `id`; a database that cannot be
// opened or queried counts as true (the caller then goes on as if the meeting were there).
bool meeting_exists(const std::filesystem::path& db_path, std::string_view id);

// Deletes every transcript segment of meeting `id`; the database error on failure.
std::expected<void, core::sqlite::Error> clear_meeting_segments(const std::filesystem::path& db_path,
                                                               std::string_view id);

// Compact JSON: 27 keys in declaration order, absent values as null (the key always present).
std::string serialize_meeting(const Meeting& meeting);
// Compact JSON: 9 keys in declaration order.
std::string serialize_meeting_segment(const MeetingSegment& segment);

// The JSON text stored in the notes columns: arrays of objects with the keys in declaration order
// ("[]" when empty), strings escaped as JSON requires, non-ASCII written as it is.
std::string serialize_meeting_sections(const std::vector<MeetingSection>& sections);
std::string serialize_action_items(const std::vector<MeetingActionItem>& items);
std::string serialize_meeting_attendees(const std::vector<MeetingAttendee>& attendees);
// A JSON array of strings (`participants`, `app_roster`, `folder_suggestions`).
std::string serialize_string_list(const std::vector<std::string>& items);

// Readers of the notes columns. Each element is an object (keys in any order, unknown keys ignored,
// a key given twice an error) or an array of the fields in declaration order. Every key of a
// section and of an action item is required; an attendee's `name` may be missing or null.
// Whitespace around the array is allowed; anything else after it is an error.
std::expected<std::vector<MeetingSection>, core::json::DecodeError> parse_meeting_sections(std::string_view text);
std::expected<std::vector<MeetingActionItem>, core::json::DecodeError> parse_action_items(std::string_view text);
std::expected<std::vector<MeetingAttendee>, core::json::DecodeError> parse_meeting_attendees(std::string_view text);
std::expected<std::vector<std::string>, core::json::DecodeError> parse_string_list(std::string_view text);
// A JSON object of string to string (`speaker_names`, `speaker_guesses`).
std::expected<std::map<std::string, std::string>, core::json::DecodeError> parse_speaker_map(std::string_view text);

// The `sections` value of a cloud summary answer, already parsed. A value parsed without duplicate
// detection cannot report a repeated key; parse the answer with core::json's strict reader.
std::expected<std::vector<MeetingSection>, core::json::DecodeError> parse_summary_sections(const nlohmann::json& value);

}  // namespace orvalo::managers::meeting
