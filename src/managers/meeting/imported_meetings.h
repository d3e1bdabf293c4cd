// How every import writes a meeting into the account's history.db: the presence check, the
// meeting row with the fixed values of an imported meeting (template 'standard', status 'ready',
// no system audio, usage reported), its transcript segments, and the history entry. The three
// imports (export files, the Wispr Flow database, the Granola cache) fill an ImportedMeetingRow
// each and hand it to one ImportWriter.
//
//   auto writer = ORVALO_TRY(ImportWriter::open(target));       // the database's error text
//   for (std::size_t i = 0; i < rows.size(); ++i) writer.write(rows[i], i);
//   return writer.finish("Granola import", rows.size());        // event when something was new
//
// Meetings are committed in batches: one write transaction holds up to kImportBatchMeetings
// meetings, or what was written within kImportBatchHold (other writers of history.db wait for it
// no longer than that), with their history entries, and the statements are prepared once per
// writer. A commit does not wait for the disk: the log is written out with each copy of it into
// the file and, at the latest, by finish(), so that every meeting the report counts is on the disk
// when it is returned; a power cut during an import loses at most the batches since the last copy
// (the file stays whole) and the next import writes them again. A meeting is never half
// written: each one goes in under its own savepoint, and a failed statement rolls that meeting
// back alone and logs it as not imported, so the next import can write it whole, and counts it as
// failed (not skipped: it was not in the library), with the reason the
// report names. Should a batch's commit fail (or SQLite end the transaction after an error) the
// whole batch is rolled back and every meeting of it is logged by its id as not imported and
// counted as failed. History entries are announced ("history-updated") after their batch's
// commit. A library id built from outside data must be usable as a meeting folder name
// (check_meeting_id), hold no control character and be at most 200 bytes; any other meeting is
// skipped and logged by its position only.
//
// One writer per import, on the thread that made it (it holds its own connection). What was
// written is visible to others after flush() or finish(); a writer dropped without either rolls
// its open batch back.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/sqlite.h"
#include "managers/meeting/shared_records.h"
#include "shell/emitter.h"

namespace orvalo::managers::history {
class HistoryManager;
}

namespace orvalo::managers::meeting {

inline constexpr std::string_view kMeetingLogTarget = "orvalo_app_lib::managers::meeting";
inline constexpr std::size_t kMaxImportedIdBytes = 200;
// Titles taken from another application's data keep this many characters.
inline constexpr std::size_t kMaxImportedTitleChars = 120;
// The most meetings, and the longest time, one write transaction of an import holds.
inline constexpr std::size_t kImportBatchMeetings = 2048;
inline constexpr std::chrono::milliseconds kImportBatchHold{250};

// Where an import writes and whom it tells.
struct ImportTarget {
  std::filesystem::path db_path;                     // the account's history.db
  std::shared_ptr<history::HistoryManager> history;  // none: no history entries are written
  shell::Emitter* emitter = nullptr;                 // "meetings-updated"; none: nothing is sent
  const core::Clock* clock = &core::Clock::system(); // start times that cannot be read
};

struct ImportedSegmentRow {
  std::string speaker;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string text;

  bool operator==(const ImportedSegmentRow&) const = default;
};

// One meeting as it is written. Columns an import does not fill keep their defaults.
struct ImportedMeetingRow {
  std::string id;      // the library id, e.g. "otter-Weekly sync"
  std::string title;
  std::string source;  // "otter-import", "granola-import", "wispr-import"
  std::int64_t started_at = 0;
  std::int64_t duration_ms = 0;
  std::string sections = "[]";       // JSON text
  std::string speaker_names = "{}";  // JSON text
  std::optional<std::string> folder;
  std::string participants = "[]";   // JSON text
  std::string user_notes;
  std::vector<ImportedSegmentRow> segments;
  // The library id an earlier import gave the same meeting (exports without ids): a row under it
  // with this title, these sections and these segments counts as this meeting, present.
  std::optional<std::string> earlier_id;
};

// $HOME for reading other applications' files; "no home directory" when it is unset, empty or not
// valid UTF-8.
std::expected<std::filesystem::path, std::string> import_home_dir();

// Nothing when `id` can be a library id of an imported meeting; else why not (without the id).
std::expected<void, std::string> check_imported_meeting_id(std::string_view id);

// The `sections` JSON of one section object, keys in the order body, heading, id.
std::string single_section_json(std::string_view body, std::string_view heading, std::string_view id);

// Adds without overflowing (imported times are outside input).
std::int64_t saturating_add(std::int64_t a, std::int64_t b);

// Copies an import's log into history.db on a thread of its own, while the import goes on: each
// copy() asks for one more pass after the last commit, finish() does the last one and waits for it.
// A pass never waits for readers or writers (what they still use is left for a later copy).
class ImportLogCopier;

class ImportWriter {
 public:
  // Opens its own connection to the target's history.db (read-write, created when missing).
  static std::expected<ImportWriter, std::string> open(const ImportTarget& target);

  ImportWriter(ImportWriter&&) noexcept = default;
  ImportWriter& operator=(ImportWriter&&) = delete;
  ~ImportWriter();

  enum class Outcome { Imported, Present, Failed, UnusableId };
  // Writes `row` into the open batch unless its id is already in the library (or earlier in this
  // import), or its earlier id names the same meeting there; `position` (0-based) names the
  // meeting in log lines. Imported: written, counted as imported once its batch commits (a batch
  // that cannot commit turns its meetings into failed ones). Present, UnusableId: counted as
  // skipped. Failed: counted as failed.
  Outcome write(const ImportedMeetingRow& row, std::size_t position);

  // Commits the open batch and writes its history entries; false when the commit failed and the
  // batch was rolled back (its meetings logged and counted as failed).
  bool flush();

  // Commits the open batch, sends "meetings-updated" when at least one meeting was imported, logs
  // "{label}: {imported} imported, {skipped} skipped of {total}" (and ", {failed} could not be
  // written: {failure}" when any could not) and closes the connection.
  GranolaImportReport finish(std::string_view label, std::size_t total);

  // Counts `n` parts of the export that could not be read as skipped meetings.
  void count_unreadable(std::uint32_t n) { skipped_ += n; }

  // Meetings committed so far, and meetings skipped so far.
  std::uint32_t imported() const { return imported_; }
  std::uint32_t skipped() const { return skipped_; }

 private:
  // A meeting written into the open batch, waiting for its commit.
  struct Pending {
    std::string id;
    std::string title;
    std::string source;
    std::int64_t started_at = 0;
  };
  // The statements of one writer, prepared when first used.
  struct Statements {
    std::optional<core::sqlite::Statement> present, earlier_meeting, earlier_segments, meeting, segment;
    std::optional<core::sqlite::Statement> savepoint, release, undo;
    std::optional<core::sqlite::Statement> entries_savepoint, entries_release, entries_undo;
  };

  ImportWriter(const ImportTarget& target, core::sqlite::Database db)
      : target_(target), db_(std::make_unique<core::sqlite::Database>(std::move(db))) {}
  std::expected<core::sqlite::Statement*, core::sqlite::Error> statement(std::optional<core::sqlite::Statement>& slot,
                                                                          std::string_view sql);
  bool is_present(const std::string& id);
  bool holds_same_meeting(const std::string& id, const ImportedMeetingRow& row);
  std::expected<void, core::sqlite::Error> insert(const ImportedMeetingRow& row);
  std::expected<void, core::sqlite::Error> insert_rows(const ImportedMeetingRow& row);
  // The history entries of the pending meetings, written in the open batch.
  std::expected<void, core::sqlite::Error> write_history_entries();
  // Rolls the open batch back; its meetings are logged with the error's text and counted as failed.
  void abandon_batch(const core::sqlite::Error& reason);
  // Writes the log out to the disk (what was committed since its last copy into the file).
  std::expected<void, core::sqlite::Error> sync_log();
  // Counts `n` meetings as failed for `error`; the first error names the report's failure.
  void count_failed(std::uint32_t n, const core::sqlite::Error& error);

  ImportTarget target_;
  std::unique_ptr<core::sqlite::Database> db_;  // its address stays put when the writer moves
  std::shared_ptr<ImportLogCopier> copier_;     // made with the first commit
  Statements statements_;
  std::optional<core::sqlite::Transaction> batch_;
  std::chrono::steady_clock::time_point batch_opened_{};
  std::vector<Pending> pending_;
  std::uint32_t imported_ = 0;
  std::uint32_t skipped_ = 0;
  std::uint32_t failed_ = 0;
  bool unsynced_ = false;  // a batch was committed since the log last went to the disk
  std::optional<std::string> failure_;
};

// The report's name for why SQLite could not write: "disk_full" (no space left, or the database
// at its size limit), "read_only", "busy" (another writer held it past the wait), else
// "write_failed".
std::string write_failure_name(const core::sqlite::Error& error);

}  // namespace orvalo::managers::meeting
