#include "managers/meeting/cloud_restore.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <limits>
#include <optional>
#include <system_error>

#include "core/files.h"
#include "core/sqlite.h"
#include "logging/log.h"
#include "managers/history/database.h"
#include "managers/history/manager.h"
#include "managers/meeting/manager.h"
#include "managers/meeting/meeting_id.h"
#include "managers/meeting/meetings_updated.h"
#include "managers/meeting/records.h"
#include "managers/meeting/saved_rows.h"
#include "shell/app.h"

namespace orvalo::managers::meeting {

namespace fs = std::filesystem;
namespace sqlite = ::orvalo::core::sqlite;

namespace {

constexpr const char* kTarget = kManagerTarget;

std::expected<bool, sqlite::Error> meeting_exists(sqlite::Database& db, std::string_view id) {
  auto stmt = db.prepare("SELECT 1 FROM meetings WHERE id = ?1");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  if (auto bound = stmt->bind(1, id); !bound) return std::unexpected(std::move(bound).error());
  return stmt->step();
}

bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

std::int64_t plus(std::int64_t a, std::int64_t b) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  return a > kMax - b ? kMax : a + b;
}

}  // namespace

std::expected<BinRestore, std::string> restore_from_bin(MeetingManager& manager, sqlite::Database& db,
                                                        const std::string& id) {
  const fs::path entry = manager.bin_dir / id;
  auto text = read_snapshot_text(entry);
  if (!text) return BinRestore::NoSnapshot;
  // The segments are judged as they go back in (restore_snapshot_text), not in a pass of their own.
  auto snapshot = decode_snapshot_meeting(*text);
  if (!snapshot) {
    logging::debug(kTarget, "Meeting {}: {}: {}", id, kReadingDeletedMeeting, snapshot.error());
    return std::unexpected(deleted_meeting_read_error(snapshot.error()));
  }
  const SavedValue* saved_id = nullptr;
  for (const auto& [name, value] : snapshot->meeting)
    if (name == "id") saved_id = &value;
  if (saved_id == nullptr || saved_id->kind() != SavedValue::Kind::Text || std::get<std::string>(saved_id->value) != id)
    return std::unexpected(fmt::format("the meeting set aside as {} is a different meeting", id));

  // From the second existence check to the end the bin entry is ours.
  auto bin_lock = manager.lock_bin();
  auto exists = meeting_exists(db, id);
  if (!exists) return std::unexpected(std::move(exists).error().message);
  if (*exists) return BinRestore::InLibrary;
  const fs::path folder = manager.meetings_dir / id;
  if (entry_present(folder)) return BinRestore::FolderTaken;

  auto meeting_columns = table_columns(db, SavedTable::Meetings);
  if (!meeting_columns) return std::unexpected(std::move(meeting_columns).error().message);
  auto segment_columns = table_columns(db, SavedTable::MeetingSegments);
  if (!segment_columns) return std::unexpected(std::move(segment_columns).error().message);
  if (auto made = core::create_private_folders(manager.meetings_dir); !made) return std::unexpected(std::move(made).error());
  if (auto moved = core::rename_durably(entry, folder); !moved) {
    logging::debug(kTarget, "Meeting {}: {}: {}", id, kBringingFolderBack, moved.error());
    return std::unexpected(std::string(kBringingFolderBack));
  }
  if (auto restored = restore_snapshot_text(db, *text, *meeting_columns, *segment_columns); !restored) {
    (void)core::rename_durably(folder, entry);
    // A segment the reader refuses is a damaged snapshot, as one refused before the folder moved.
    if (auto judged = decode_snapshot_head(*text); !judged) {
      logging::debug(kTarget, "Meeting {}: {}: {}", id, kReadingDeletedMeeting, judged.error());
      return std::unexpected(deleted_meeting_read_error(judged.error()));
    }
    return std::unexpected(std::move(restored).error());
  }
  std::error_code ec;
  fs::remove(folder / kSnapshotFileName, ec);
  return BinRestore::Restored;
}

namespace {

// The mirror's title, notes and folder over a meeting back from the bin, then its history entry.
// Each statement's failure is ignored: the meeting is back either way.
void apply_mirror_edits(sqlite::Database& db, const std::shared_ptr<history::HistoryManager>& history,
                        const CloudMeetingRestore& m) {
  if (!is_blank(m.title))
    (void)db.execute("UPDATE meetings SET title = ?1, title_custom = 1 WHERE id = ?2 AND title <> ?1", m.title, m.id);
  (void)db.execute("UPDATE meetings SET user_notes = ?1 WHERE id = ?2 AND COALESCE(user_notes, '') <> ?1", m.user_notes, m.id);
  (void)db.execute("UPDATE meetings SET folder = ?1 WHERE id = ?2 AND folder IS NOT ?1", m.folder, m.id);
  if (!history) return;
  auto stmt = db.prepare("SELECT title, source, started_at FROM meetings WHERE id = ?1");
  if (!stmt || !stmt->bind(1, m.id) || !stmt->step().value_or(false)) return;
  auto title = stmt->get<std::string>(0);
  auto source = stmt->get<std::optional<std::string>>(1);
  auto started_at = stmt->get<std::int64_t>(2);
  if (!title || !source || !started_at) return;
  (void)history->upsert_by_file_name(m.id, *title, source->value_or("unknown"), *started_at / 1000);
}

// The mirror's copy: the row and its segments in one transaction. False (nothing left behind)
// when a statement fails, a meeting made meanwhile under the same id included.
bool insert_cloud_copy(sqlite::Database& db, const CloudMeetingRestore& m) {
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) return false;
  const std::string status = m.status == std::optional<std::string>("interrupted") ? "interrupted" : "ready";
  auto row = db.execute(
      "INSERT INTO meetings (id, title, source, template_id, started_at, duration_ms, status, has_system_audio, sections, "
      "action_items, user_notes, folder, participants, attendees, company_domain, share_optout, captured_mode, usage_reported)\n"
      "         VALUES (?1, ?2, ?3, 'standard', ?4, ?5, ?6, 0, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, 1)",
      m.id, m.title, m.source.value_or("unknown"), m.started_at, m.duration_ms, status,
      serialize_meeting_sections(m.sections), serialize_action_items(m.action_items), m.user_notes, m.folder,
      serialize_string_list(m.participants), serialize_meeting_attendees(m.attendees), m.company_domain, m.share_optout,
      m.captured_mode);
  if (!row) {
    logging::info(kTarget, "Meeting {}: cloud copy not inserted: {}", m.id, row.error().message);
    return false;
  }
  for (std::size_t i = 0; i < m.segments.size(); ++i) {
    const auto& s = m.segments[i];
    // The mirror keeps no end: up to the next start, at least a second; the last gets five.
    const std::int64_t end =
        i + 1 < m.segments.size() ? std::max(m.segments[i + 1].start_ms, plus(s.start_ms, 1000)) : plus(s.start_ms, 5000);
    auto inserted = db.execute(
        "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text, speaker_name, speaker_name_manual)\n"
        "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        m.id, s.speaker, s.start_ms, end, s.text, s.speaker_name, s.speaker_name_manual);
    if (!inserted) {
      logging::info(kTarget, "Meeting {}: cloud copy not inserted: {}", m.id, inserted.error().message);
      return false;
    }
  }
  if (auto committed = tx->commit(); !committed) {
    logging::info(kTarget, "Meeting {}: cloud copy not inserted: {}", m.id, committed.error().message);
    return false;
  }
  return true;
}

}  // namespace

std::string deleted_meeting_read_error(std::string_view) { return std::string(kReadingDeletedMeeting); }

std::expected<std::uint32_t, std::string> restore_cloud_meetings(MeetingManager& manager,
                                                                 const std::vector<CloudMeetingRestore>& meetings) {
  auto opened = history::open_connection(manager.db_path);
  if (!opened) return std::unexpected(std::move(opened).error().message);
  sqlite::Database& db = *opened;
  std::shared_ptr<history::HistoryManager> history;
  if (manager.app() != nullptr) history = manager.app()->state().try_get<history::HistoryManager>();

  std::uint32_t added = 0;
  for (const auto& m : meetings) {
    if (auto checked = check_meeting_id(m.id); !checked) {
      logging::warn(kTarget, "Cloud restore: skipped a mirror meeting: {}", checked.error());
      continue;
    }
    if (meeting_exists(db, m.id).value_or(false)) continue;

    auto from_bin = restore_from_bin(manager, db, m.id);
    if (from_bin && *from_bin == BinRestore::Restored) {
      apply_mirror_edits(db, history, m);
      ++added;
      logging::info(kTarget, "Meeting {}: restored from Recently deleted", m.id);
      continue;
    }
    if (!from_bin)
      logging::warn(kTarget, "Meeting {}: couldn't restore it from Recently deleted, using the cloud copy: {}", m.id,
                    from_bin.error());
    if (!insert_cloud_copy(db, m)) continue;
    if (history) (void)history->upsert_by_file_name(m.id, m.title, m.source.value_or("unknown"), m.started_at / 1000);
    ++added;
  }
  if (added > 0) {
    emit_meetings_updated(manager.app());
    logging::info(kTarget, "Cloud restore: {} meetings imported from the mirror", added);
  }
  return added;
}

}  // namespace orvalo::managers::meeting
