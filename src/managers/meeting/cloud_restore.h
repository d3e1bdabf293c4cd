// Backfill of the library from the account's cloud mirror. The page reads the mirror rows and
// hands them over; for each meeting this computer lacks, the copy the user moved to Recently
// deleted is brought back (audio and every local column), with the mirror's title, notes and
// folder applied on top; when there is none, or it cannot be used, the mirror's copy is inserted.
// A meeting that exists locally is never touched.
//
//   auto added = ORVALO_TRY(restore_cloud_meetings(manager, meetings));   // count; "meetings-updated" if > 0
//
// Nothing is half-written: the rows of a meeting back from the bin go in one transaction (its
// folder moves back to the bin when they fail), and so do a cloud copy's row and segments. A
// mirror meeting whose id is not one folder name (check_meeting_id) is skipped and logged, never
// inserted: a later delete of it would reach outside the meetings folder.
//
// Threading: blocks (database, file moves); runs on its own connection on any thread. The part of
// a bin restore that moves the entry holds the manager's bin lock.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/sqlite.h"
#include "managers/meeting/types.h"

namespace orvalo::managers::meeting {

class MeetingManager;

// The top-level message of a snapshot that cannot be read back.
inline constexpr std::string_view kReadingDeletedMeeting = "reading a deleted meeting";
inline constexpr std::string_view kBringingFolderBack = "bringing the meeting's folder back";

// The error of a snapshot that was found but could not be decoded (its cause is logged at
// debug level).
std::string deleted_meeting_read_error(std::string_view cause);

// How an attempt to bring a meeting back from Recently deleted ended, when it did not fail.
enum class BinRestore {
  Restored,
  NoSnapshot,   // <bin_dir>/<id>/deleted-meeting.json cannot be read (no entry, or none written)
  InLibrary,    // the meetings table has a row with this id
  FolderTaken,  // <meetings_dir>/<id> exists
};

// Brings meeting `id` (which has passed check_meeting_id) back from <bin_dir>/<id> on `db`: the
// folder into the meetings folder, the snapshot's rows into the tables in one transaction, the
// snapshot file removed. A failure leaves the entry in the bin and no row: kReadingDeletedMeeting,
// "the meeting set aside as <id> is a different meeting", kBringingFolderBack, a file system
// or the database's text. Holds the bin lock from its second look at the library to its end.
std::expected<BinRestore, std::string> restore_from_bin(MeetingManager& manager, core::sqlite::Database& db,
                                                        const std::string& id);

// The number of meetings added, or the error of opening history.db (nothing written then).
std::expected<std::uint32_t, std::string> restore_cloud_meetings(MeetingManager& manager,
                                                                 const std::vector<CloudMeetingRestore>& meetings);

}  // namespace orvalo::managers::meeting
