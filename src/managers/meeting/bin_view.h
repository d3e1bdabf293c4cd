// Recently deleted as the Meetings page sees it: the entries of the bin, read from their
// snapshots alone, and the restore of one entry back into the library exactly as it was binned.
//
//   auto entries = ORVALO_TRY(list_recently_deleted(manager));   // newest first
//   ORVALO_TRY_VOID(restore_binned_meeting(manager, id));         // "meetings-updated" on success
//
// The listing never changes anything and never fails on one entry: a snapshot that cannot be
// read is listed with the reason (it can still be erased), a name that cannot be a meeting id or
// is no folder is left out and logged, and an entry whose meeting still has its row (a bin cut
// short, which the sweep puts back) is left out. The days left follow the 30-day sweep's own rule
// (recently_deleted.h).
//
// Threading: blocks (files, database); each call opens its own connection and may run on any
// thread. Each entry is read, and a restore made, under the manager's bin lock.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "managers/meeting/types.h"

namespace orvalo::managers::meeting {

class MeetingManager;

// Refusals of restore_binned_meeting that the page tells apart.
inline constexpr std::string_view kBinEntryMissing = "bin_entry_missing";        // no such entry
inline constexpr std::string_view kBinMeetingInLibrary = "bin_meeting_in_library";  // the id has a meeting
inline constexpr std::string_view kBinFolderTaken = "bin_folder_taken";          // meetings/<id> exists
// The `damaged` reason of an entry without a snapshot.
inline constexpr std::string_view kNoSnapshot = "no saved copy of the meeting was written";

// The entries of <bin_dir>, newest binned first (then by id); empty when the folder does not
// exist. The file system's text when it exists but cannot be listed, or the database's when the
// library cannot be asked.
std::expected<std::vector<BinnedMeeting>, std::string> list_recently_deleted(MeetingManager& manager);

// Puts the binned meeting `id` back: its folder into the meetings folder, its rows (every column
// the tables still have, segments in their order) in one transaction, a history entry for it, and
// "meetings-updated". Errors, with nothing changed: check_meeting_id's, kBinEntryMissing,
// kBinMeetingInLibrary, kBinFolderTaken, restore_from_bin's (a damaged snapshot gives "reading a
// deleted meeting"), the database's.
std::expected<void, std::string> restore_binned_meeting(MeetingManager& manager, std::string_view id);

}  // namespace orvalo::managers::meeting
