#include "managers/meeting/imported_meetings.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <thread>

#include "audio_toolkit/text/unicode.h"
#include "core/expected.h"
#include "core/strings.h"
#include "logging/log.h"
#include "managers/history/database.h"
#include "managers/history/manager.h"
#include "managers/meeting/meeting_id.h"
#include "managers/meeting/meetings_updated.h"

namespace orvalo::managers::meeting {

namespace sqlite = ::orvalo::core::sqlite;
namespace text = ::orvalo::audio_toolkit::text;

namespace {

// C0 controls, DEL and the C1 controls (U+0080 to U+009F).
bool has_control_character(std::string_view id) {
  for (const auto& cp : text::decode(id)) {
    if (cp.value < 0x20 || (cp.value >= 0x7F && cp.value <= 0x9F)) return true;
  }
  return false;
}

}  // namespace

class ImportLogCopier {
 public:
  explicit ImportLogCopier(std::filesystem::path db_path) : db_path_(std::move(db_path)) {
    thread_ = std::thread([this] { run(); });
  }
  ImportLogCopier(const ImportLogCopier&) = delete;
  ImportLogCopier& operator=(const ImportLogCopier&) = delete;
  ~ImportLogCopier() { finish(); }

  void copy() {
    {
      std::lock_guard lock(mutex_);
      wanted_ = true;
    }
    wake_.notify_one();
  }

  // The last pass, then the thread ends. Each pass is bounded by the disk alone: a passive copy
  // takes no lock that another connection could hold it up with.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = wanted_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    auto db = history::open_connection(db_path_);
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return wanted_ || stopping_; });
      const bool last = stopping_;
      if (wanted_) {
        wanted_ = false;
        lock.unlock();
        if (db) (void)db->exec("PRAGMA wal_checkpoint(PASSIVE)");
        lock.lock();
      }
      if (last && !wanted_) break;
    }
  }

  std::filesystem::path db_path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool wanted_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

std::expected<std::filesystem::path, std::string> import_home_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home || !core::is_valid_utf8(home)) return std::unexpected(std::string("no home directory"));
  return std::filesystem::path(home);
}

std::expected<void, std::string> check_imported_meeting_id(std::string_view id) {
  if (id.size() > kMaxImportedIdBytes) return std::unexpected("id longer than " + std::to_string(kMaxImportedIdBytes) + " bytes");
  if (has_control_character(id)) return std::unexpected(std::string("id holds a control character"));
  // The reason without the id itself: ids come from outside data and are not logged.
  if (!check_meeting_id(id)) return std::unexpected(std::string("id cannot name a meeting folder"));
  return {};
}

std::string single_section_json(std::string_view body, std::string_view heading, std::string_view id) {
  nlohmann::ordered_json section;
  section["body"] = std::string(body);
  section["heading"] = std::string(heading);
  section["id"] = std::string(id);
  return nlohmann::ordered_json::array({section}).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::expected<ImportWriter, std::string> ImportWriter::open(const ImportTarget& target) {
  auto db = history::open_connection(target.db_path);
  if (!db) return std::unexpected(std::move(db).error().message);
  // A batch's pages stay in memory until its commit (64 MiB holds a full batch of export meetings
  // with room over): pages spilled to the log before the commit would be written there twice.
  // Pages are taken only as they are used and go when the connection closes.
  (void)db->exec("PRAGMA cache_size=-65536");
  // A batch's commit does not wait for the disk: the log reaches it with each copy into the file
  // (the copy syncs the log first) and at the latest when the import finishes (sync_log). A power
  // cut during the import loses the batches committed since the last copy, never the file's
  // consistency (history entries go in their batch's own transaction), and the next import of the
  // export writes those batches again. Waiting at every commit would write the log out to the disk
  // ahead of the copy that writes the same pages once more.
  (void)db->exec("PRAGMA synchronous=NORMAL");
  // The log is copied into the database by the writer's ImportLogCopier, beside the import, not
  // by the commits themselves (each copy waits for the disk twice); should the copier fall behind,
  // a commit still copies it once it passes 256 MiB.
  (void)db->exec("PRAGMA wal_autocheckpoint=65536");
  return ImportWriter(target, std::move(*db));
}

ImportWriter::~ImportWriter() {
  // Statements go before the connection; an open batch rolls back with its transaction.
  statements_ = {};
  batch_.reset();
  if (db_ && unsynced_) (void)sync_log();
  if (copier_) copier_->finish();
}

std::expected<sqlite::Statement*, sqlite::Error> ImportWriter::statement(std::optional<sqlite::Statement>& slot,
                                                                         std::string_view sql) {
  if (!slot) slot = ORVALO_TRY(db_->prepare(sql));
  slot->reset();
  slot->clear_bindings();
  return &*slot;
}

bool ImportWriter::is_present(const std::string& id) {
  auto stmt = statement(statements_.present, "SELECT 1 FROM meetings WHERE id = ?1");
  if (!stmt || !(*stmt)->bind_all(id)) return false;
  auto row = (*stmt)->step();
  (*stmt)->reset();
  return row && *row;
}

bool ImportWriter::holds_same_meeting(const std::string& id, const ImportedMeetingRow& row) {
  auto meeting = statement(statements_.earlier_meeting, "SELECT title, sections FROM meetings WHERE id = ?1");
  if (!meeting || !(*meeting)->bind_all(id)) return false;
  auto found = (*meeting)->step();
  if (!found || !*found) return false;
  auto title = (*meeting)->get<std::string>(0);
  auto sections = (*meeting)->get<std::string>(1);
  (*meeting)->reset();
  if (!title || !sections || *title != row.title || *sections != row.sections) return false;
  auto segments = statement(statements_.earlier_segments,
                            "SELECT speaker, start_ms, text FROM meeting_segments WHERE meeting_id = ?1 ORDER BY id");
  if (!segments || !(*segments)->bind_all(id)) return false;
  sqlite::Statement& stmt = **segments;
  std::size_t i = 0;
  bool same = true;
  for (;; ++i) {
    auto more = stmt.step();
    if (!more) {
      same = false;
      break;
    }
    if (!*more) break;
    auto speaker = stmt.get<std::string>(0);
    auto start = stmt.get<std::int64_t>(1);
    auto text = stmt.get<std::string>(2);
    if (i >= row.segments.size() || !speaker || !start || !text) {
      same = false;
      break;
    }
    const auto& want = row.segments[i];
    if (*speaker != want.speaker || *start != want.start_ms || *text != want.text) {
      same = false;
      break;
    }
  }
  stmt.reset();
  return same && i == row.segments.size();
}

std::expected<void, sqlite::Error> ImportWriter::insert_rows(const ImportedMeetingRow& row) {
  auto* meeting = ORVALO_TRY(statement(
      statements_.meeting,
      "INSERT INTO meetings (id, title, source, template_id, started_at, duration_ms, status, has_system_audio, "
      "sections, speaker_names, folder, participants, user_notes, usage_reported) "
      "VALUES (?1, ?2, ?3, 'standard', ?4, ?5, 'ready', 0, ?6, ?7, ?8, ?9, ?10, 1)"));
  ORVALO_TRY_VOID(meeting->bind_all(row.id, row.title, row.source, row.started_at, row.duration_ms, row.sections,
                                    row.speaker_names, row.folder, row.participants, row.user_notes));
  ORVALO_TRY_VOID(meeting->run());
  if (row.segments.empty()) return {};
  auto* segment = ORVALO_TRY(statement(
      statements_.segment,
      "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES (?1, ?2, ?3, ?4, ?5)"));
  for (const auto& s : row.segments) {
    segment->reset();
    ORVALO_TRY_VOID(segment->bind_all(row.id, s.speaker, s.start_ms, s.end_ms, s.text));
    ORVALO_TRY_VOID(segment->run());
  }
  return {};
}

std::expected<void, sqlite::Error> ImportWriter::insert(const ImportedMeetingRow& row) {
  auto* savepoint = ORVALO_TRY(statement(statements_.savepoint, "SAVEPOINT imported_meeting"));
  ORVALO_TRY_VOID(savepoint->run());
  auto inserted = insert_rows(row);
  if (inserted) {
    auto* release = ORVALO_TRY(statement(statements_.release, "RELEASE imported_meeting"));
    if (auto released = release->run(); released) return {};
    else inserted = std::unexpected(std::move(released).error());
  }
  // Only this meeting's rows go; the batch's earlier meetings stay. When SQLite has already ended
  // the transaction there is nothing to roll back to, and the caller gives the batch up.
  if (db_->in_transaction()) {
    auto undo = statement(statements_.undo, "ROLLBACK TO imported_meeting");
    auto* release = statements_.release ? &*statements_.release : nullptr;
    if (!release) {
      if (auto made = statement(statements_.release, "RELEASE imported_meeting"); made) release = *made;
    }
    bool undone = undo && (*undo)->run();
    if (undone && release) {
      release->reset();
      undone = static_cast<bool>(release->run());
    }
    if (!undone) (void)batch_->rollback();
  }
  return inserted;
}

std::string write_failure_name(const sqlite::Error& error) {
  switch (error.code & 0xff) {
    case SQLITE_FULL: return "disk_full";
    case SQLITE_READONLY: return "read_only";
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "busy";
    default: return "write_failed";
  }
}

void ImportWriter::count_failed(std::uint32_t n, const sqlite::Error& error) {
  failed_ += n;
  if (!failure_) failure_ = write_failure_name(error);
}

void ImportWriter::abandon_batch(const sqlite::Error& reason) {
  if (batch_) (void)batch_->rollback();
  batch_.reset();
  for (const auto& meeting : pending_) {
    logging::warn(kMeetingLogTarget, "Meeting {} not imported: {}", meeting.id, reason.message);
  }
  count_failed(static_cast<std::uint32_t>(pending_.size()), reason);
  pending_.clear();
}

std::expected<void, sqlite::Error> ImportWriter::write_history_entries() {
  std::vector<history::HistoryManager::MeetingEntry> entries;
  entries.reserve(pending_.size());
  for (const auto& meeting : pending_) {
    entries.push_back({meeting.id, meeting.title, meeting.source, meeting.started_at / 1000});
  }
  // Under a savepoint of their own: entries that cannot be written leave the batch's meetings be.
  auto* savepoint = ORVALO_TRY(statement(statements_.entries_savepoint, "SAVEPOINT imported_entries"));
  ORVALO_TRY_VOID(savepoint->run());
  auto written = history::HistoryManager::write_meeting_entries(*db_, entries);
  if (!written && db_->in_transaction()) {
    if (auto undo = statement(statements_.entries_undo, "ROLLBACK TO imported_entries"); undo) (void)(*undo)->run();
  }
  if (db_->in_transaction()) {
    if (auto release = statement(statements_.entries_release, "RELEASE imported_entries"); release) (void)(*release)->run();
  }
  return written;
}

bool ImportWriter::flush() {
  if (!batch_) return true;
  // The entries' own failure is silent: the meetings stand without them.
  const bool entries = target_.history && !pending_.empty() && write_history_entries().has_value();
  if (auto committed = batch_->commit(); !committed) {
    abandon_batch(committed.error());
    return false;
  }
  batch_.reset();
  unsynced_ = true;
  // The batch's pages go into the database file while the next batch is read and written.
  if (!pending_.empty()) {
    if (!copier_) copier_ = std::make_shared<ImportLogCopier>(target_.db_path);
    copier_->copy();
  }
  if (entries) target_.history->emit_history_updated();
  imported_ += static_cast<std::uint32_t>(pending_.size());
  pending_.clear();
  return true;
}

ImportWriter::Outcome ImportWriter::write(const ImportedMeetingRow& row, std::size_t position) {
  if (auto usable = check_imported_meeting_id(row.id); !usable) {
    logging::warn(kMeetingLogTarget, "Import skipped the meeting at position {}: {}", position, usable.error());
    ++skipped_;
    return Outcome::UnusableId;
  }
  if (!batch_) {
    auto begun = sqlite::Transaction::begin(*db_, sqlite::TransactionMode::Immediate);
    if (!begun) {
      logging::warn(kMeetingLogTarget, "Meeting {} not imported: {}", row.id, begun.error().message);
      count_failed(1, begun.error());
      return Outcome::Failed;
    }
    batch_.emplace(std::move(*begun));
    batch_opened_ = std::chrono::steady_clock::now();
  }
  // A check that fails treats the meeting as absent; the insert then settles it.
  Outcome outcome = Outcome::Imported;
  if (is_present(row.id) || (row.earlier_id && holds_same_meeting(*row.earlier_id, row))) {
    ++skipped_;
    outcome = Outcome::Present;
  } else if (auto inserted = insert(row); !inserted) {
    logging::warn(kMeetingLogTarget, "Meeting {} not imported: {}", row.id, inserted.error().message);
    count_failed(1, inserted.error());
    outcome = Outcome::Failed;
    if (!db_->in_transaction()) abandon_batch(inserted.error());
  } else {
    pending_.push_back({row.id, row.title, row.source, row.started_at});
  }
  if (batch_ && (pending_.size() >= kImportBatchMeetings ||
                 std::chrono::steady_clock::now() - batch_opened_ >= kImportBatchHold)) {
    (void)flush();
  }
  return outcome;
}

std::expected<void, sqlite::Error> ImportWriter::sync_log() {
  sqlite3_file* log = nullptr;
  if (const int rc = sqlite3_file_control(db_->handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log); rc != SQLITE_OK)
    return std::unexpected(sqlite::Error{rc, "the log cannot be reached"});
  // No log open: nothing was committed through it.
  if (!log || !log->pMethods) return {};
  if (const int rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL); rc != SQLITE_OK)
    return std::unexpected(sqlite::Error{rc, "the log could not be written to the disk"});
  return {};
}

GranolaImportReport ImportWriter::finish(std::string_view label, std::size_t total) {
  (void)flush();
  // Every meeting the report counts is on the disk once it is returned.
  if (unsynced_) {
    if (auto synced = sync_log(); !synced)
      logging::warn(kMeetingLogTarget, "{}: {}", label, synced.error().message);
    unsynced_ = false;
  }
  if (imported_ > 0) emit_meetings_updated(target_.emitter);
  if (failed_ > 0)
    logging::warn(kMeetingLogTarget, "{}: {} imported, {} skipped of {}, {} could not be written: {}", label, imported_,
                  skipped_, total, failed_, failure_.value_or(""));
  else
    logging::info(kMeetingLogTarget, "{}: {} imported, {} skipped of {}", label, imported_, skipped_, total);
  // The log is in the database file when the import ends, copied by the import that wrote it
  // rather than by whoever writes next (a dictation's commit would wait for it).
  if (copier_) copier_->finish();
  statements_ = {};
  (void)db_->close();
  return GranolaImportReport{.imported = imported_,
                             .skipped = skipped_,
                             .total_found = static_cast<std::uint32_t>(total),
                             .failed = failed_,
                             .failure = failure_};
}

}  // namespace orvalo::managers::meeting
