// The per-account history database, `history.db`: its ordered migration list, the opening
// procedure run once at start-up, and the connection settings every later reader and writer uses.
//
//   // start-up, once, on the main thread, before the history manager exists:
//   ORVALO_TRY_VOID(history::open_history_database(account_folder));
//   // every later operation, on its own connection, closed when it is done:
//   auto db = ORVALO_TRY(history::open_connection(history::database_path(account_folder)));
//
// The schema version is SQLite's `user_version`: the number of entries of the migration list
// applied, counted from the start (0 for a new file, kLatestVersion when up to date). Entries are
// never reordered, edited or removed; a new one is appended. A file at a higher version (written by
// a newer build) is used unchanged.
//
// Operations use short-lived connections, opened without SQLite's mutex, so each belongs to one
// thread. The history manager also keeps one idle connection for its lifetime (`hold_log_index`),
// which runs nothing: it keeps the write-ahead log's index valid between them. Write-ahead logging
// lets other connections (and other processes of the executable) read while one writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/sqlite.h"

namespace orvalo::managers::history {

inline constexpr std::string_view kDatabaseFileName = "history.db";
inline constexpr int kLatestVersion = 41;
// The trigram index of the texts a search matches (see `read_history_page`); its content is
// `transcription_history` itself, kept in step by triggers.
inline constexpr std::string_view kHistoryTextIndex = "transcription_history_text";
inline constexpr std::chrono::milliseconds kBusyTimeout{5000};
// The tracking table that the application's earlier database layer kept inside the file
// (columns `version` and `success`, among others). Read once for the conversion, never changed.
inline constexpr std::string_view kLegacyTrackingTable = "_sqlx_migrations";

// Entry N of the migration list at index N - 1; each entry is one batch of SQL statements.
std::span<const std::string_view> migrations();

// <account folder>/history.db
std::filesystem::path database_path(const std::filesystem::path& account_folder);

// A connection to the file at `db_path` with the settings every operation uses: read-write,
// created when missing, URI file names, no mutex, busy timeout of 5,000 ms, and `secure_delete`
// on, so that a deleted row's text is overwritten with zeros rather than left in free pages.
std::expected<core::sqlite::Database, core::sqlite::Error> open_connection(const std::filesystem::path& db_path);
// A reading connection for processes that must change nothing (the stdio MCP server): read-only,
// never created (a missing file is SQLite's "unable to open database file"), URI file names, no
// mutex, `PRAGMA query_only`, busy timeout of 5,000 ms. It makes no file: without the write-ahead
// log and its shared-memory file beside the database (or with an empty log) the file is read as
// immutable, since every commit is then in it.
std::expected<core::sqlite::Database, core::sqlite::Error> open_read_only_connection(const std::filesystem::path& db_path);

// A connection that has read the file once and is then kept open, idle, by whoever uses the file
// for a long time (the history manager). While any connection has the file open, the write-ahead
// log's index in the shared-memory file stays valid; when a connection opens the file and none
// other has it open, SQLite discards the index and rebuilds it by reading the whole log, up to four
// megabytes before each checkpoint, on every short-lived connection of a quiet application. The
// hold never starts a transaction, so it blocks no writer and no checkpoint.
std::expected<core::sqlite::Database, core::sqlite::Error> hold_log_index(const std::filesystem::path& db_path);

// How long emptying the write-ahead log waits for readers of an older snapshot to finish.
inline constexpr std::chrono::milliseconds kLogTruncateDeadline{3000};

// Drops what deleted rows left in the text index (it rewrites the index: some 0.6 s at 100,000
// rows), then copies every commit of the write-ahead log into the file and empties the log to zero
// bytes, so that what a delete removed is no longer readable in `history.db-wal`; with the deleted
// content zeroed in the file (every connection runs with `secure_delete`), the erased text is then
// nowhere on disk. The idle hold blocks nothing; a reader still on an older snapshot does, so the
// checkpoint is tried again, each try waiting briefly for the locks, until `deadline` has passed;
// then the error is SQLITE_BUSY and the log is left for the next checkpoint (nothing is lost).
std::expected<void, core::sqlite::Error> truncate_log(const std::filesystem::path& db_path,
                                                      std::chrono::milliseconds deadline = kLogTruncateDeadline);

struct OpenError {
  enum class Kind {
    Open,           // the file could not be opened
    JournalMode,    // reading or setting the journal mode failed
    SchemaVersion,  // reading or writing user_version failed
    Transaction,    // BEGIN or COMMIT of the migration transaction failed
    Migration,      // an entry failed; the transaction was rolled back
  };
  Kind kind = Kind::Open;
  int entry = 0;            // the failing entry's number (Kind::Migration)
  std::string sql;          // the failing entry's SQL text (Kind::Migration)
  core::sqlite::Error cause;

  // Display text, e.g. "Migration 37 failed: table sync_meta already exists (SQL: CREATE TABLE ...)".
  std::string message() const;
};

// What the opening did beyond the usual: whether a damaged file was replaced, and where it went.
struct OpenOutcome {
  bool recovered = false;            // the caller announces it ("history-updated")
  std::filesystem::path kept_as;     // history.db.corrupt-<UTC time>, when recovered
};

// Opens <account folder>/history.db (creating it), switches it to write-ahead logging, converts
// the earlier layer's migration tracking, and applies every pending entry of the migration list in
// one transaction together with the new user_version. Either all pending entries are stored or
// none. A file ahead of this program is left as it is (compatibility mode; not an error). The
// connection is closed before returning.
// A file SQLite reports as not a database or corrupt is renamed with its companions to
// history.db.corrupt-<UTC time> (never deleted), one error line is logged and a new database is
// made in its place (`recovered`); a busy or locked file fails as any other error.
std::expected<OpenOutcome, OpenError> open_history_database(const std::filesystem::path& account_folder);

}  // namespace orvalo::managers::history
