// Removing a meeting from this computer: its transcript segments, its row, its dictation-history
// entry and its folder of audio files, then the announcement to the main window.
//
//   MeetingStorage storage{.db_path = db, .meetings_dir = dir, .app = &app};
//   ORVALO_TRY_VOID(delete_meeting_records(storage, "mtg-1717171717171"));   // the database error
//
// The two deletions are separate statements (no transaction); an id without rows succeeds and is
// still announced. Each call opens its own connection, so any thread may call it; callers make
// sure the meeting is not recording.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "core/sqlite.h"

namespace orvalo::shell {
class App;
}
namespace orvalo::managers::history {
class HistoryManager;
}

namespace orvalo::managers::meeting {

// What deletion and the recording import use of the meeting manager.
struct MeetingStorage {
  std::filesystem::path db_path;       // the account's history.db
  std::filesystem::path meetings_dir;  // one folder per meeting id
  shell::App* app = nullptr;           // state (history manager) and events; none: neither
};

// Deletes the segments, then the row (either failure is returned, the later steps not taken);
// then the history entry when a HistoryManager is registered (its failure ignored), the meeting
// folder with everything in it (failure ignored) and "meetings-updated" to the main window.
// An id that cannot name a folder (check_meeting_id) has its rows deleted and the disk left
// alone, with a warning.
std::expected<void, core::sqlite::Error> delete_meeting_records(const MeetingStorage& storage, std::string_view id);

// Deletes the history entry of kind "meeting" whose file_name is `id` (none matching is not an
// error), then "history-updated" to the main window. Returns the database error.
std::expected<void, core::sqlite::Error> delete_meeting_history_entry(const history::HistoryManager& history,
                                                                      std::string_view id);

// delete_meeting_history_entry with the HistoryManager registered in `app`, when there is one;
// a failure is logged as a warning, not returned.
void forget_meeting_history_entry(shell::App* app, std::string_view id);

}  // namespace orvalo::managers::meeting
