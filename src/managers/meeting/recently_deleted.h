// The 30-day expiry of the Recently-deleted bin: a detached thread, started once at start-up,
// that wakes 120 s after start and then every six hours and erases the bin entries kept longer
// than 30 days.
//
//   start_recently_deleted_sweeper(manager);                 // start-up, once; never joined
//   std::size_t erased = sweep_bin_once(manager);            // one pass (what each wake runs)
//
// An entry's age is the snapshot's binned_at_ms (deleted-meeting.json), else, when the snapshot is
// damaged, the entry's own modification time (a symbolic link's, not its target's); an entry whose
// age cannot be told is erased. A link is removed as a link, its target never touched.
//
// Never erased: an entry whose meeting still has its row in history.db (a bin cut short before it
// deleted the rows; its folder is moved back to <meetings_dir>/<id>/ when that is free), every
// entry while history.db cannot be asked, and a folder with no snapshot at all (a bin cut short
// before it wrote one: the folder's own time is the recording's age, not the bin's). Each entry is
// judged and removed under the manager's bin lock, so a pass never meets a bin or a restore of the
// same entry.
//
// Failures are silent: a bin folder that cannot be listed skips the pass, a removal that fails
// leaves the entry for the next one. "Recently deleted: erased {} meetings kept 30 days" is logged
// only when something went.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"

namespace orvalo::managers::meeting {

class MeetingManager;

inline constexpr std::chrono::seconds kSweepFirstWait{120};
inline constexpr std::chrono::seconds kSweepPeriod{21'600};
inline constexpr std::int64_t kBinKeepMs = 2'592'000'000;  // 30 days

// When a bin entry went into the bin, as the sweep judges it: the snapshot's binned_at_ms, else
// (a snapshot there but damaged) the entry's modification time; `at` none: unknown, erased by the
// next pass. `keep`: a folder with no snapshot at all, which the sweep never erases.
struct BinEntryAge {
  bool keep = false;
  std::optional<std::int64_t> at;
};
BinEntryAge bin_entry_age(const std::filesystem::path& entry);

// Whole days, rounded up, until a pass at or after that time erases the entry: 0 when the next
// pass does (its time unknown, or past the 30 days), none when the sweep keeps it.
std::optional<std::uint32_t> days_left(const BinEntryAge& age, std::int64_t now_ms);

// A bin entry whose meeting still has its row is a bin that never deleted the rows (the process
// ended in between): the meeting is still in the library, so the entry, a real folder, becomes
// its folder <meetings_dir>/<id>/ again, without the snapshot files. Only when the library has no
// folder of that id; true when the entry moved. "Meeting <id>: still in the library, so its folder
// is back from Recently deleted" is logged. Call with the manager's bin lock held.
bool return_entry_to_library(MeetingManager& manager, const std::filesystem::path& entry, const std::string& id);

// One pass over manager.bin_dir with the cut-off taken from manager.clock(); the number erased.
std::size_t sweep_bin_once(MeetingManager& manager);

// The sweeper's body: waits kSweepFirstWait, then a pass every kSweepPeriod, for as long as the
// sleeper lets it sleep (the application's never stops; an interrupted sleep ends the loop).
void sweep_recently_deleted(std::shared_ptr<MeetingManager> manager, core::Sleeper& sleeper);

// Starts sweep_recently_deleted on one detached, unnamed thread with a process-wide sleeper.
void start_recently_deleted_sweeper(std::shared_ptr<MeetingManager> manager);

}  // namespace orvalo::managers::meeting
