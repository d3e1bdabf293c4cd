// The Recently-deleted bin and the outright deletion of a meeting. Binning saves the meeting's
// rows into deleted-meeting.json (saved_rows.h has the format) inside its folder
// <meetings_dir>/<id>/, moves that folder to <bin_dir>/<id>/ and only then deletes the rows, so
// that a restore can later put the meeting back exactly. A bin entry never exists without its
// snapshot, whenever the process may end.
//
//   ORVALO_TRY_VOID(bin_meeting(manager, id));            // library -> Recently deleted
//   ORVALO_TRY_VOID(erase_binned_meeting(manager, id));   // Recently deleted -> gone
//   ORVALO_TRY_VOID(delete_meeting(manager, id));         // library -> gone, no snapshot
//
// A meeting is in one place at a time: the library (rows and folder), the bin (entry with its
// snapshot, no rows) or gone. The errors are the texts the interface shows: "not a meeting id:
// ..." (check_meeting_id), "Stop the recording before deleting this meeting", "This meeting is
// still being saved; try again in a moment" (a stop is finishing it), a database or file system
// error's text, "setting the meeting's folder aside".
//
// Threading: each call opens its own connection and may run on any thread. bin_meeting holds the
// manager's bin lock from before it reads the meeting's rows to its end, and erase_binned_meeting
// while it removes the entry, so they never meet each other, the sweep or a restore on one entry:
// of two bins of one meeting the second finds no row and changes nothing.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/sqlite.h"
#include "managers/meeting/saved_rows.h"

namespace orvalo::managers::meeting {

class MeetingManager;

inline constexpr std::string_view kStopRecordingFirst = "Stop the recording before deleting this meeting";
inline constexpr std::string_view kStillBeingSaved = "This meeting is still being saved; try again in a moment";
inline constexpr std::string_view kSettingFolderAside = "setting the meeting's folder aside";
inline constexpr std::string_view kSavedTextNotUtf8 = "a saved value is not valid UTF-8";
inline constexpr std::string_view kEarlierEntryInTheWay =
    "an earlier Recently-deleted entry of this meeting holds its files and could not be put back";

// Moves meeting `id` to Recently deleted. No meeting row (also when another bin of it has just
// finished): the segments, history entry and folder left under that id are removed
// (delete_meeting_records) and no entry is made. The recording meeting and the one a stop or
// cancel is still finishing are refused before anything changes. On success the
// history entry is deleted ("history-updated"), "Meeting <id>: moved to Recently deleted" is
// logged and "meetings-updated" sent. A failure while writing the snapshot or deleting the rows
// puts the folder back and leaves the rows untouched. A meeting whose text is not valid UTF-8 is
// refused before anything changes. An entry of the same id that is already in the bin while the
// meeting still has its rows (a bin cut short by the end of the process) holds the meeting's
// files: they go back to its folder first and are binned with it; when they cannot (its folder
// and the entry both hold a file of one name) the bin is refused with kEarlierEntryInTheWay.
std::expected<void, std::string> bin_meeting(MeetingManager& manager, std::string_view id);

// Removes <bin_dir>/<id>/ for good (a symbolic link there is removed as a link). No entry:
// nothing happens, nothing is logged. No event; the rows are not touched (they went at the bin),
// but the database's write-ahead log, which may still hold them, is emptied (truncate_log; a
// failure there is only logged).
std::expected<void, std::string> erase_binned_meeting(MeetingManager& manager, std::string_view id);

// Deletes the meeting's rows, history entry and folder at once (delete_meeting_records); the
// database error's text on failure.
std::expected<void, std::string> delete_meeting(MeetingManager& manager, std::string_view id);

// Writes `snapshot` into <folder>/deleted-meeting.json through the ".tmp" file (0600, flushed,
// renamed, the folder flushed). The caller removes what a failure left.
std::expected<void, std::string> write_snapshot_file(const std::filesystem::path& folder, const Snapshot& snapshot);

// The same for a snapshot's text as encode_snapshot writes it.
std::expected<void, std::string> write_snapshot_text(const std::filesystem::path& folder, std::string_view text);

// Deletes the meeting's segments and row in one transaction; on failure they are as they were.
std::expected<void, std::string> delete_binned_rows(core::sqlite::Database& db, std::string_view id);

// write_snapshot_file into `entry`, then delete_binned_rows. On failure the rows are as they
// were; the caller tidies the entry.
std::expected<void, std::string> write_meeting_snapshot(const std::filesystem::path& entry, const Snapshot& snapshot,
                                                        core::sqlite::Database& db, std::string_view id);

}  // namespace orvalo::managers::meeting
