// The meeting library as the web interface edits it: the list and one meeting's detail (with its
// Zoom names opened for display), the edits of one meeting row, the folders, and the speaker name
// of one transcript segment. Each operation opens its own connection to the account's history.db
// (the meeting manager's path), closes it before it returns, and sends "meetings-updated" to the
// main window after a change it committed (never for the user's own notes).
//
//   LibraryTarget target{.db_path = manager->db_path, .emitter = ctx.emitter};
//   auto meetings = load_all_meetings(target.db_path);                 // newest first
//   auto detail = get_meeting_detail(target.db_path, id);              // "Meeting not found: {id}"
//   ORVALO_TRY_VOID(set_meeting_sections(target, id, sections));
//   auto moved = rename_meeting_folder(target, "Work", std::nullopt);  // the ids that were in it
//
// The account folder (where the Zoom keys are looked up) is the folder of history.db. A sealed
// Zoom value that cannot be opened never fails a read: a speaker label reads as null, a roster as
// empty. Opened names are never logged. Errors are the texts the interface shows. Reentrant: any
// thread may call any of these at the same time; SQLite's locking orders the writers.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sqlite.h"
#include "managers/meeting/types.h"
#include "shell/emitter.h"
#include "zoom/sealing.h"

namespace orvalo::commands::meetings {

using managers::meeting::Meeting;
using managers::meeting::MeetingActionItem;
using managers::meeting::MeetingDetail;
using managers::meeting::MeetingSection;

inline constexpr std::string_view kInvalidAccountPath = "Invalid account path";
inline constexpr std::string_view kActionItemOutOfRange = "Action item index out of range";
inline constexpr std::string_view kSpeakerNameTooLong = "Speaker names must be 200 characters or fewer";
inline constexpr std::string_view kLabelsKeyMissing =
    "The saved Zoom speaker-label key is missing. Existing labels are preserved; restore the system credential-store "
    "key or type a replacement label.";
inline constexpr std::string_view kZoomSuggestionGone =
    "That Zoom suggestion is no longer available. Reopen the meeting or reconnect Zoom.";
inline constexpr std::string_view kLabelNotText = "Couldn't read Zoom speaker label";
inline constexpr std::size_t kSpeakerNameLimit = 200;  // Unicode scalar values
// The longest texts the library stores, in Unicode scalar values: longer ones are refused with
// these words and nothing is written.
inline constexpr std::size_t kMeetingTitleLimit = 300;
inline constexpr std::string_view kMeetingTitleTooLong = "Meeting titles must be 300 characters or fewer";
inline constexpr std::size_t kMeetingNotesLimit = 100'000;
inline constexpr std::string_view kMeetingNotesTooLong = "Notes must be 100,000 characters or fewer";
inline constexpr std::size_t kFolderNameLengthLimit = 100;
inline constexpr std::string_view kFolderNameTooLong = "Folder names must be 100 characters or fewer";
// The folder argument as stored (folder_argument), or kFolderNameTooLong.
std::expected<std::optional<std::string>, std::string> bounded_folder_argument(const std::optional<std::string>& folder);
inline constexpr std::size_t kDetailPartLimit = 20'000;  // segments a part of a meeting's detail holds
inline constexpr std::string_view kDetailPartTooLong = "A part of a meeting holds 1 to 20,000 segments";
inline constexpr std::string_view kTooManySegments = "A rename can name at most 200,000 segments at once";
inline constexpr std::size_t kSegmentRenameLimit = 200'000;  // as many as a meeting may hold

// Where the library's operations work and whom they tell.
struct LibraryTarget {
  std::filesystem::path db_path;
  shell::Emitter* emitter = nullptr;  // none: nothing is announced
};

// ---- list and detail (read only, nothing announced) ----

// Every meeting, largest started_at first. A row that does not map is left out; a stepping error
// ends the list there. Only opening the database or preparing the query fails.
std::expected<std::vector<Meeting>, core::sqlite::Error> load_all_meetings(const std::filesystem::path& db_path);

// The plain text of a Zoom-origin speaker name stored sealed under "label:{meeting id}"; opening
// errors, or "Couldn't read Zoom speaker label" for bytes that are not UTF-8.
std::expected<std::string, std::string> open_zoom_speaker_label(zoom::ZoomDataOpener& opener, std::string_view meeting_id,
                                                                std::string_view stored);
std::expected<std::string, std::string> open_zoom_speaker_label(const std::filesystem::path& account_folder,
                                                                std::string_view meeting_id, std::string_view stored);

// The meeting, its segments by start_ms and the opened names of its Zoom roster. The labels key is
// read at most once and each distinct sealed label opened once. Errors: load_meeting's,
// "Invalid account path", the database error's text.
std::expected<MeetingDetail, std::string> get_meeting_detail(const std::filesystem::path& db_path, std::string_view id);
// The same with only the segments [offset, offset + limit) of that order (start_ms, then id), so
// a long meeting is read in parts: a part shorter than `limit` is the last. A limit of 0 or over
// kDetailPartLimit is refused.
std::expected<MeetingDetail, std::string> get_meeting_detail_part(const std::filesystem::path& db_path,
                                                                  std::string_view id, std::uint32_t offset,
                                                                  std::uint32_t limit);

// ---- edits of one row (an id without a row changes nothing and still answers and announces) ----

// Sets title_custom 1 (a failure there is dropped), then the title, on a second connection.
std::expected<void, std::string> update_meeting_title(const LibraryTarget& target, std::string_view id,
                                                      std::string_view title);
// Announces nothing.
std::expected<void, std::string> update_meeting_notes(const LibraryTarget& target, std::string_view id,
                                                      std::string_view notes);
std::expected<void, std::string> update_meeting_template(const LibraryTarget& target, std::string_view id,
                                                         std::string_view template_id);
// Also clears summary_error.
std::expected<void, std::string> set_meeting_sections(const LibraryTarget& target, std::string_view id,
                                                      const std::vector<MeetingSection>& sections);
std::expected<void, std::string> set_meeting_action_items(const LibraryTarget& target, std::string_view id,
                                                          const std::vector<MeetingActionItem>& items);
// Inverts `done` of item `index`, reading and writing in one BEGIN IMMEDIATE transaction so that
// no edit in between is replaced. "Meeting not found: {id}"; "Action item index out of range"
// (stored items that do not parse count as none), nothing written or announced.
std::expected<void, std::string> toggle_meeting_action_item(const LibraryTarget& target, std::string_view id,
                                                            std::uint32_t index);
std::expected<void, std::string> set_meeting_share_optout(const LibraryTarget& target, std::string_view id, bool optout);
std::expected<void, std::string> set_meeting_share_consent(const LibraryTarget& target, std::string_view id,
                                                           bool consent);

// ---- folders (names compared exactly; only the list folds ASCII case) ----

// A folder argument as stored: trimmed of Unicode White_Space; empty or none is no folder.
std::optional<std::string> folder_argument(const std::optional<std::string>& folder);

// Files meeting `id` under the trimmed folder, or unfiles it.
std::expected<void, std::string> set_meeting_folder(const LibraryTarget& target, std::string_view id,
                                                    const std::optional<std::string>& folder);
// Moves every meeting of `from` into the trimmed `to` (none: unfiled), keeps `to` in the folder
// table and drops `from` from it; answers the ids that were in `from`. A `to` equal to `from`
// changes nothing (and announces nothing) and answers the ids.
std::expected<std::vector<std::string>, std::string> rename_meeting_folder(const LibraryTarget& target,
                                                                           std::string_view from,
                                                                           const std::optional<std::string>& to);
// "Business", "Personal", then the meetings' folders and the folder table's names in
// case-insensitive order, each name only once ignoring ASCII case (the first spelling stays).
std::expected<std::vector<std::string>, std::string> get_meeting_folders(const std::filesystem::path& db_path);

// ---- segment speaker names ----

struct SpeakerRename {
  std::string meeting_id;
  std::int64_t segment_id = 0;
  std::string name;          // trimmed here; empty clears the name
  bool cascade = false;      // also name the voice's other segments that nobody named by hand
  bool zoom_origin = false;  // picked from the meeting's Zoom roster
};

// Names the speaker label `speaker` of a meeting (a trimmed name; a blank one removes the name)
// and drops the label's guess, then announces the change. An id without a meeting changes
// nothing and succeeds; a database error is the answer, and then nothing is announced.
std::expected<void, std::string> set_meeting_speaker_name(const LibraryTarget& target, std::string_view id,
                                                          std::string_view speaker, std::string_view name);

// Names one segment (and with `cascade` the same voice's other segments), sealing a Zoom name
// under the labels key, in one transaction: a refused or failed call changes no row.
std::expected<void, std::string> rename_segment_speaker(const LibraryTarget& target, const SpeakerRename& rename);

// Names each of `segment_ids` of one meeting (a block of the transcript) as rename_segment_speaker
// does without cascade, all in one transaction announced once: any refused or missing segment
// changes no row and announces nothing. An empty list changes nothing and succeeds; more than
// kSegmentRenameLimit ids are refused.
struct SegmentsRename {
  std::string meeting_id;
  std::vector<std::int64_t> segment_ids;
  std::string name;          // trimmed; empty clears the names
  bool zoom_origin = false;  // picked from the meeting's Zoom roster
};
std::expected<void, std::string> rename_segments_speaker(const LibraryTarget& target, const SegmentsRename& rename);

}  // namespace orvalo::commands::meetings
