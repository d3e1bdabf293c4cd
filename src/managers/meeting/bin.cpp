#include "managers/meeting/bin.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/files.h"
#include "logging/log.h"
#include "managers/history/database.h"
#include "managers/meeting/deletion.h"
#include "managers/meeting/manager.h"
#include "managers/meeting/meeting_id.h"
#include "managers/meeting/meetings_updated.h"
#include "managers/meeting/recently_deleted.h"
#include "settings/store.h"
#include "shell/app.h"

namespace orvalo::managers::meeting {

namespace fs = std::filesystem;
namespace sqlite = ::orvalo::core::sqlite;

namespace {

constexpr const char* kTarget = kManagerTarget;

std::expected<void, std::string> remove_entry(const fs::path& entry) {
  std::error_code ec;
  fs::remove_all(entry, ec);  // a symbolic link is removed itself, never followed
  if (ec) return std::unexpected(ec.message());
  return {};
}

// Refuses the meeting that is recording now (its workers write into its folder) and the one a
// stop or cancel is still finishing (it has yet to write meeting.wav and its row).
std::expected<void, std::string> check_not_recording(const MeetingManager& manager, std::string_view id) {
  if (manager.active_id() == std::optional<std::string>(std::string(id)))
    return std::unexpected(std::string(kStopRecordingFirst));
  if (manager.is_finishing(id)) return std::unexpected(std::string(kStillBeingSaved));
  return {};
}

MeetingStorage storage_of(const MeetingManager& manager) {
  return MeetingStorage{.db_path = manager.db_path, .meetings_dir = manager.meetings_dir, .app = manager.app()};
}

void remove_snapshot_files(const fs::path& folder) {
  std::error_code ec;
  const fs::path snapshot = folder / kSnapshotFileName;
  fs::remove(snapshot, ec);
  fs::remove(fs::path(snapshot) += ".tmp", ec);
}

// Undoes a bin that failed once the folder was in the bin: the snapshot files go, the folder goes
// back (or, when the bin made it, it goes). Failures here are ignored: the rows were never touched.
void put_folder_back(const fs::path& entry, const fs::path& folder, bool made) {
  remove_snapshot_files(entry);
  if (!made) {
    if (auto back = core::rename_durably(entry, folder); !back)
      logging::warn(kTarget, "Meeting {}: couldn't move its folder back from Recently deleted: {}",
                    folder.filename().string(), back.error());
  } else {
    std::error_code ec;
    fs::remove_all(entry, ec);
  }
}

// Undoes a bin that failed before its folder moved: the snapshot files written into the meeting's
// own folder go, and so does that folder when the bin made it.
void forget_snapshot(const fs::path& folder, bool made) {
  remove_snapshot_files(folder);
  if (made) {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
}

bool is_snapshot_name(const fs::path& name) {
  return name == kSnapshotFileName || name == std::string(kSnapshotFileName) + ".tmp";
}

// Moves `from` to the free name `to`; EEXIST when something has that name.
std::expected<void, std::string> move_to_free_name(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(std::string(std::strerror(errno)));
  // A file system that cannot refuse to replace: the name was looked at under the bin lock.
  if (entry_present(to)) return std::unexpected(std::string(std::strerror(EEXIST)));
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

// Clears the way for a new bin entry of a meeting that still has its rows. An earlier entry there
// is a bin cut short between moving the folder and deleting the rows (a process that ended, a
// restore that did not finish), so its files are the meeting's recording: never removed with it.
// A real folder goes back to being the meeting's folder; when the library has a folder of that id
// again, the entry's files move into it one by one, and a name both hold stops the bin with
// everything where it was. Only a link or a file in the entry's place, and the entry's own
// snapshot files, are removed.
std::expected<void, std::string> clear_earlier_entry(MeetingManager& manager, const fs::path& entry,
                                                     const fs::path& folder, std::string_view id) {
  if (!is_real_folder(entry)) return remove_entry(entry);  // a link goes as a link, its target stays
  if (return_entry_to_library(manager, entry, std::string(id))) return {};
  auto refuse = [&](const std::string& why) -> std::expected<void, std::string> {
    logging::warn(kTarget, "Meeting {}: {}: {}", id, kEarlierEntryInTheWay, why);
    return std::unexpected(std::string(kEarlierEntryInTheWay));
  };
  if (!is_real_folder(folder)) return refuse("its folder cannot be made from it");
  std::vector<fs::path> items;
  std::error_code ec;
  for (fs::directory_iterator it(entry, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (is_snapshot_name(it->path().filename())) continue;
    if (entry_present(folder / it->path().filename())) return refuse("both hold " + it->path().filename().string());
    items.push_back(it->path());
  }
  if (ec) return refuse(ec.message());
  for (const auto& item : items) {
    if (auto moved = move_to_free_name(item, folder / item.filename()); !moved)
      return refuse(item.filename().string() + ": " + moved.error());
  }
  core::sync_folder(folder);
  core::sync_folder(entry);
  logging::info(kTarget, "Meeting {}: still in the library, so the files of its Recently-deleted entry are back in its folder", id);
  return remove_entry(entry);
}

}  // namespace

std::expected<void, std::string> write_snapshot_file(const fs::path& folder, const Snapshot& snapshot) {
  return write_snapshot_text(folder, encode_snapshot(snapshot));
}

std::expected<void, std::string> write_snapshot_text(const fs::path& folder, std::string_view text) {
  const fs::path file = folder / kSnapshotFileName;
  const fs::path tmp = fs::path(file) += ".tmp";
  // Written, flushed and renamed, and the folder flushed: a crash leaves a whole snapshot or none.
  if (auto written = settings::write_private_file(tmp, text); !written) return written;
  if (auto renamed = core::rename_durably(tmp, file); !renamed) return std::unexpected(renamed.error());
  return {};
}

std::expected<void, std::string> delete_binned_rows(sqlite::Database& db, std::string_view id) {
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) return std::unexpected(tx.error().message);
  if (auto r = db.execute("DELETE FROM meeting_segments WHERE meeting_id = ?1", id); !r) return std::unexpected(r.error().message);
  if (auto r = db.execute("DELETE FROM meetings WHERE id = ?1", id); !r) return std::unexpected(r.error().message);
  if (auto r = tx->commit(); !r) return std::unexpected(r.error().message);
  return {};
}

std::expected<void, std::string> write_meeting_snapshot(const fs::path& entry, const Snapshot& snapshot,
                                                        sqlite::Database& db, std::string_view id) {
  if (auto written = write_snapshot_file(entry, snapshot); !written) return written;
  return delete_binned_rows(db, id);
}

std::expected<void, std::string> bin_meeting(MeetingManager& manager, std::string_view id) {
  // 3 (first, so that a bad id touches nothing), then the recording slot and the stop.
  if (auto checked = check_meeting_id(id); !checked) return checked;
  if (auto free = check_not_recording(manager, id); !free) return free;
  // 1, 2.
  auto opened = history::open_connection(manager.db_path);
  if (!opened) return std::unexpected(opened.error().message);
  std::optional<sqlite::Database> db(std::move(*opened));
  Snapshot snapshot;
  snapshot.binned_at_ms = manager.clock().now_unix_ms();

  // The bin lock is held from before the meeting's rows are read to the end. Read outside it, two
  // bins of one meeting could both find its rows: the second would then replace the entry the
  // first had just moved the folder into, with the recording in it.
  auto bin_lock = manager.lock_bin();

  // 4, 5. No row (never one, or binned meanwhile): what is left under the id goes, no entry.
  auto meeting_columns = table_columns(*db, SavedTable::Meetings);
  if (!meeting_columns) return std::unexpected(meeting_columns.error().message);
  auto meeting_rows = read_saved_rows(*db, kSelectSavedMeeting, id, *meeting_columns);
  if (!meeting_rows) return std::unexpected(meeting_rows.error().message);
  if (meeting_rows->empty()) {
    db.reset();
    if (auto deleted = delete_meeting_records(storage_of(manager), id); !deleted)
      return std::unexpected(deleted.error().message);
    return {};
  }
  snapshot.meeting = std::move(meeting_rows->front());

  // 6.
  auto segment_columns = table_columns(*db, SavedTable::MeetingSegments);
  if (!segment_columns) return std::unexpected(segment_columns.error().message);
  // The segments go straight from the statement into the snapshot's text; only rows holding text
  // that is not UTF-8 are read into values first, to be judged below.
  auto printed = encode_snapshot_from_rows(*db, snapshot.binned_at_ms, snapshot.meeting, kSelectSavedSegments, id,
                                           *segment_columns);
  if (!printed) return std::unexpected(printed.error().message);
  std::string text;
  if (*printed) {
    text = std::move(**printed);
  } else {
    auto segments = read_saved_rows(*db, kSelectSavedSegments, id, *segment_columns);
    if (!segments) return std::unexpected(segments.error().message);
    snapshot.segments = std::move(*segments);
    // The snapshot keeps text as JSON strings: a text that is not UTF-8 could not come back as it
    // was, so the meeting stays where it is.
    bool utf8 = saved_text_is_utf8(snapshot.meeting);
    for (const auto& row : snapshot.segments) utf8 = utf8 && saved_text_is_utf8(row);
    if (!utf8) return std::unexpected(std::string(kSavedTextNotUtf8));
    text = encode_snapshot(snapshot);
  }

  // 7. The meeting has its rows, so an entry of its id is a bin cut short: what it holds is the
  // meeting's and goes back to its folder before anything else happens.
  const fs::path entry = manager.bin_dir / std::string(id);
  const fs::path folder = manager.meetings_dir / std::string(id);
  if (entry_present(entry)) {
    if (auto cleared = clear_earlier_entry(manager, entry, folder, id); !cleared) return cleared;
  }
  if (auto made = core::create_private_folders(manager.bin_dir); !made) return made;

  // 9 before 8: the snapshot goes into the meeting's folder (made for a meeting without one), and
  // the folder then moves into the bin with it in one rename. Whenever an entry exists it has its
  // snapshot, so a crash can never leave audio in the bin that the sweep dates by the folder's age.
  const bool made = !entry_present(folder);
  if (made) {
    if (auto created = core::create_private_folders(folder); !created) return created;
  }
  if (auto written = write_snapshot_text(folder, text); !written) {
    forget_snapshot(folder, made);
    return written;
  }

  // 8.
  if (auto renamed = core::rename_durably(folder, entry); !renamed) {
    logging::warn(kTarget, "Meeting {}: {}: {}", id, kSettingFolderAside, renamed.error());
    forget_snapshot(folder, made);
    return std::unexpected(std::string(kSettingFolderAside));
  }
  core::tighten_folder(entry);
  if (const auto& set_aside = manager.seams().bin_folder_set_aside) set_aside(std::string(id));

  // 10, 11.
  if (auto deleted = delete_binned_rows(*db, id); !deleted) {
    put_folder_back(entry, folder, made);
    return deleted;
  }

  // 12.
  db.reset();
  forget_meeting_history_entry(manager.app(), id);
  logging::info(kTarget, "Meeting {}: moved to Recently deleted", id);
  emit_meetings_updated(manager.app());
  return {};
}

std::expected<void, std::string> erase_binned_meeting(MeetingManager& manager, std::string_view id) {
  if (auto checked = check_meeting_id(id); !checked) return checked;
  auto bin_lock = manager.lock_bin();
  const fs::path entry = manager.bin_dir / std::string(id);
  if (!entry_present(entry)) return {};
  if (auto removed = remove_entry(entry); !removed) return removed;
  logging::info(kTarget, "Meeting {}: erased from Recently deleted", id);
  // Its rows went when it was binned; their earlier versions stay in the history database's log
  // until the log is emptied.
  if (auto emptied = history::truncate_log(manager.db_path); !emptied)
    logging::warn(kTarget, "Meeting {}: the database log still holds its rows until the next checkpoint: {}", id,
                  emptied.error().message);
  return {};
}

std::expected<void, std::string> delete_meeting(MeetingManager& manager, std::string_view id) {
  if (auto checked = check_meeting_id(id); !checked) return checked;
  if (auto free = check_not_recording(manager, id); !free) return free;
  if (auto deleted = delete_meeting_records(storage_of(manager), id); !deleted) return std::unexpected(deleted.error().message);
  return {};
}

}  // namespace orvalo::managers::meeting
