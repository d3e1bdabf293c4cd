#include "managers/history/database.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <ctime>
#include <thread>
#include <sqlite3.h>
#include <utility>

#include "core/expected.h"
#include "core/files.h"
#include "logging/log.h"

namespace orvalo::managers::history {
namespace {

namespace sqlite = core::sqlite;

constexpr std::string_view kTarget = "orvalo_app_lib::managers::history";

// The migration list. Position = version: after entry N has run, user_version is N.
// Never reorder, edit or remove an entry; append new ones at the end.
constexpr std::array<std::string_view, kLatestVersion> kMigrations = {
    // 1
    "CREATE TABLE IF NOT EXISTS transcription_history (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    file_name TEXT NOT NULL,\n"
    "    timestamp INTEGER NOT NULL,\n"
    "    saved BOOLEAN NOT NULL DEFAULT 0,\n"
    "    title TEXT NOT NULL,\n"
    "    transcription_text TEXT NOT NULL\n"
    ");",
    // 2
    "ALTER TABLE transcription_history ADD COLUMN post_processed_text TEXT;",
    // 3
    "ALTER TABLE transcription_history ADD COLUMN post_process_prompt TEXT;",
    // 4
    "ALTER TABLE transcription_history ADD COLUMN is_agent BOOLEAN NOT NULL DEFAULT 0;",
    // 5
    "ALTER TABLE transcription_history ADD COLUMN agent_response TEXT;",
    // 6
    "ALTER TABLE transcription_history ADD COLUMN app_bundle_id TEXT;",
    // 7
    "ALTER TABLE transcription_history ADD COLUMN app_name TEXT;",
    // 8
    "CREATE TABLE IF NOT EXISTS app_icons (\n"
    "    bundle_id TEXT PRIMARY KEY,\n"
    "    app_name TEXT,\n"
    "    icon_data_url TEXT,\n"
    "    updated_at INTEGER NOT NULL\n"
    ");",
    // 9
    "ALTER TABLE transcription_history ADD COLUMN kind TEXT NOT NULL DEFAULT 'dictation';",
    // 10
    "CREATE TABLE IF NOT EXISTS meetings (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    title TEXT NOT NULL,\n"
    "    source TEXT NOT NULL DEFAULT 'unknown',\n"
    "    template_id TEXT NOT NULL DEFAULT 'general',\n"
    "    started_at INTEGER NOT NULL,\n"
    "    duration_ms INTEGER NOT NULL DEFAULT 0,\n"
    "    status TEXT NOT NULL DEFAULT 'recording',\n"
    "    audio_path TEXT,\n"
    "    sections TEXT NOT NULL DEFAULT '[]',\n"
    "    action_items TEXT NOT NULL DEFAULT '[]',\n"
    "    user_notes TEXT NOT NULL DEFAULT '',\n"
    "    has_system_audio INTEGER NOT NULL DEFAULT 0,\n"
    "    summary_error TEXT\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_meetings_started_at ON meetings(started_at DESC);",
    // 11
    "CREATE TABLE IF NOT EXISTS meeting_segments (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    meeting_id TEXT NOT NULL,\n"
    "    speaker TEXT NOT NULL,\n"
    "    start_ms INTEGER NOT NULL,\n"
    "    end_ms INTEGER NOT NULL,\n"
    "    text TEXT NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_meeting_segments_meeting ON meeting_segments(meeting_id);",
    // 12
    "ALTER TABLE meetings ADD COLUMN folder TEXT;",
    // 13
    "ALTER TABLE meetings ADD COLUMN participants TEXT NOT NULL DEFAULT '[]';",
    // 14
    "ALTER TABLE meetings ADD COLUMN roster_hint TEXT;",
    // 15
    "ALTER TABLE meetings ADD COLUMN title_custom INTEGER NOT NULL DEFAULT 0;",
    // 16
    "ALTER TABLE meetings ADD COLUMN usage_reported INTEGER NOT NULL DEFAULT 0;",
    // 17
    "ALTER TABLE meetings ADD COLUMN attendees TEXT NOT NULL DEFAULT '[]';",
    // 18
    "ALTER TABLE meetings ADD COLUMN continues TEXT;",
    // 19
    "ALTER TABLE meetings ADD COLUMN speaker_names TEXT NOT NULL DEFAULT '{}';",
    // 20
    "ALTER TABLE meetings ADD COLUMN call_id TEXT;",
    // 21
    "ALTER TABLE meetings ADD COLUMN speaker_guesses TEXT NOT NULL DEFAULT '{}';",
    // 22
    "ALTER TABLE meetings ADD COLUMN company_domain TEXT;",
    // 23: folder names spelled in another letter case become the two standard names.
    "UPDATE meetings SET folder = 'Business' WHERE folder IS NOT NULL AND lower(folder) = 'business' AND folder <> 'Business';\n"
    "UPDATE meetings SET folder = 'Personal' WHERE folder IS NOT NULL AND lower(folder) = 'personal' AND folder <> 'Personal';",
    // 24
    "ALTER TABLE meetings ADD COLUMN share_optout INTEGER NOT NULL DEFAULT 0;",
    // 25
    "ALTER TABLE meetings ADD COLUMN captured_mode TEXT;",
    // 26: meetings that already have notes were summarised in the cloud.
    "UPDATE meetings SET captured_mode = 'cloud' WHERE captured_mode IS NULL AND sections IS NOT NULL AND sections <> '' AND sections <> '[]';",
    // 27
    "ALTER TABLE meetings ADD COLUMN app_roster TEXT NOT NULL DEFAULT '[]';\n"
    "ALTER TABLE meetings ADD COLUMN app_roster_exact INTEGER NOT NULL DEFAULT 0;",
    // 28
    "ALTER TABLE meetings ADD COLUMN folder_suggestions TEXT NOT NULL DEFAULT '[]';",
    // 29
    "CREATE TABLE IF NOT EXISTS meeting_folders (name TEXT PRIMARY KEY);",
    // 30
    "ALTER TABLE transcription_history ADD COLUMN agent_session TEXT;",
    // 31
    "ALTER TABLE meetings ADD COLUMN share_consent INTEGER NOT NULL DEFAULT 0;",
    // 32
    "ALTER TABLE meeting_segments ADD COLUMN speaker_name TEXT;\n"
    "ALTER TABLE meeting_segments ADD COLUMN speaker_name_manual INTEGER NOT NULL DEFAULT 0;",
    // 33
    "ALTER TABLE meetings ADD COLUMN zoom_roster TEXT NOT NULL DEFAULT '[]';",
    // 34
    "ALTER TABLE meeting_segments ADD COLUMN speaker_name_zoom_origin BOOLEAN NOT NULL DEFAULT 0;",
    // 35: an uploaded meeting's start time is the one encoded in its id ("mtg-" and 13 digits of
    // Unix milliseconds, from 2001-01-01 to one minute from now); its history row follows it.
    "UPDATE meetings SET started_at = CAST(substr(id, 5) AS INTEGER)\n"
    "WHERE source = 'upload'\n"
    "  AND substr(id, 1, 4) = 'mtg-'\n"
    "  AND length(id) = 17\n"
    "  AND substr(id, 5) NOT GLOB '*[^0-9]*'\n"
    "  AND CAST(substr(id, 5) AS INTEGER) BETWEEN 978307200000\n"
    "      AND CAST(strftime('%s', 'now') AS INTEGER) * 1000 + 60000;\n"
    "UPDATE transcription_history SET timestamp = (\n"
    "    SELECT m.started_at / 1000 FROM meetings m\n"
    "    WHERE m.id = transcription_history.file_name AND m.source = 'upload' AND m.id = 'mtg-' || m.started_at)\n"
    "WHERE kind = 'meeting' AND EXISTS (\n"
    "    SELECT 1 FROM meetings m\n"
    "    WHERE m.id = transcription_history.file_name AND m.source = 'upload' AND m.id = 'mtg-' || m.started_at);",
    // 36
    "CREATE TABLE last_local_dictation (\n"
    "    slot INTEGER PRIMARY KEY CHECK (slot = 1),\n"
    "    history_id INTEGER NOT NULL\n"
    ");",
    // 37
    "CREATE TABLE sync_meta (\n"
    "    key TEXT PRIMARY KEY,\n"
    "    value TEXT NOT NULL\n"
    ");",
    // 38
    "ALTER TABLE transcription_history ADD COLUMN synced_from TEXT;\n"
    "CREATE UNIQUE INDEX idx_history_synced_from ON transcription_history(synced_from) WHERE synced_from IS NOT NULL;",
    // 39: a meeting's history entry is found by its file name (every import writes one per meeting)
    "CREATE INDEX idx_history_meeting_file ON transcription_history(file_name) WHERE kind = 'meeting';",
    // 40: the history list's order (newest first, equal times by id), so that a page of it and its
    // count are read from the index instead of sorting every row. The existence check lets a file
    // that already has this index (made by hand, or by a build that made it at another step) pass.
    "CREATE INDEX IF NOT EXISTS idx_history_newest ON transcription_history(timestamp DESC, id DESC);",
    // 41: a trigram index of the five texts a search matches, so that a search reads only the rows
    // that may hold its words. It stores no text of its own (the rows are its content); triggers
    // keep it in step with every writer of the table, older builds and other processes included
    // (they need nothing but SQLite's own full-text module), and it is filled once here.
    "CREATE VIRTUAL TABLE transcription_history_text USING fts5(\n"
    "    transcription_text, post_processed_text, title, app_name, agent_response,\n"
    "    content='transcription_history', content_rowid='id', tokenize='trigram case_sensitive 0'\n"
    ");\n"
    "CREATE TRIGGER transcription_history_text_insert AFTER INSERT ON transcription_history BEGIN\n"
    "    INSERT INTO transcription_history_text (rowid, transcription_text, post_processed_text, title, app_name, agent_response)\n"
    "    VALUES (new.id, new.transcription_text, new.post_processed_text, new.title, new.app_name, new.agent_response);\n"
    "END;\n"
    "CREATE TRIGGER transcription_history_text_delete AFTER DELETE ON transcription_history BEGIN\n"
    "    INSERT INTO transcription_history_text (transcription_history_text, rowid, transcription_text, post_processed_text, title, app_name, agent_response)\n"
    "    VALUES ('delete', old.id, old.transcription_text, old.post_processed_text, old.title, old.app_name, old.agent_response);\n"
    "END;\n"
    "CREATE TRIGGER transcription_history_text_update\n"
    "AFTER UPDATE OF id, transcription_text, post_processed_text, title, app_name, agent_response ON transcription_history BEGIN\n"
    "    INSERT INTO transcription_history_text (transcription_history_text, rowid, transcription_text, post_processed_text, title, app_name, agent_response)\n"
    "    VALUES ('delete', old.id, old.transcription_text, old.post_processed_text, old.title, old.app_name, old.agent_response);\n"
    "    INSERT INTO transcription_history_text (rowid, transcription_text, post_processed_text, title, app_name, agent_response)\n"
    "    VALUES (new.id, new.transcription_text, new.post_processed_text, new.title, new.app_name, new.agent_response);\n"
    "END;\n"
    "INSERT INTO transcription_history_text (transcription_history_text) VALUES ('rebuild');",
};

OpenError fail(OpenError::Kind kind, sqlite::Error cause) { return OpenError{kind, 0, {}, std::move(cause)}; }

// Step 4: a file of the earlier layer kept its own table of applied migrations (numbered like our
// list) and left user_version at 0. Its highest successful version becomes user_version once.
std::expected<void, OpenError> convert_legacy_tracking(sqlite::Database& db) {
  const std::string exists_sql = fmt::format(
      "SELECT COUNT(*) > 0 FROM sqlite_master WHERE type='table' AND name='{}'", kLegacyTrackingTable);
  const bool exists = db.query_value<bool>(exists_sql).value_or(false);
  if (!exists) return {};

  auto version = db.user_version();
  if (!version) return std::unexpected(fail(OpenError::Kind::SchemaVersion, std::move(version).error()));
  if (*version >= 1) return {};

  const std::string max_sql =
      fmt::format("SELECT COALESCE(MAX(version), 0) FROM {} WHERE success = 1", kLegacyTrackingTable);
  const std::int64_t applied = db.query_value<std::int64_t>(max_sql).value_or(0);
  if (applied <= 0) return {};

  logging::info(kTarget, "Migrating from sqlx migrations (version {}) to user_version migrations", applied);
  if (auto set = db.set_user_version(applied); !set)
    return std::unexpected(fail(OpenError::Kind::SchemaVersion, std::move(set).error()));
  logging::info(kTarget, "Migration tracking converted: user_version set to {}", applied);
  return {};
}

// Step 6: all pending entries and the new version in one transaction.
std::expected<void, OpenError> apply_pending(sqlite::Database& db, std::int64_t from) {
  auto tx = sqlite::Transaction::begin(db, sqlite::TransactionMode::Deferred);
  if (!tx) return std::unexpected(fail(OpenError::Kind::Transaction, std::move(tx).error()));
  for (std::int64_t n = std::max<std::int64_t>(from, 0) + 1; n <= kLatestVersion; ++n) {
    const std::string_view sql = kMigrations[static_cast<std::size_t>(n - 1)];
    if (auto ran = db.exec(sql); !ran) {
      (void)tx->rollback();  // only while a transaction is still open
      return std::unexpected(
          OpenError{OpenError::Kind::Migration, static_cast<int>(n), std::string(sql), std::move(ran).error()});
    }
  }
  if (auto set = db.set_user_version(kLatestVersion); !set) {
    (void)tx->rollback();
    return std::unexpected(fail(OpenError::Kind::SchemaVersion, std::move(set).error()));
  }
  if (auto committed = tx->commit(); !committed) {
    (void)tx->rollback();
    return std::unexpected(fail(OpenError::Kind::Transaction, std::move(committed).error()));
  }
  return {};
}

}  // namespace

std::span<const std::string_view> migrations() { return kMigrations; }

std::filesystem::path database_path(const std::filesystem::path& account_folder) {
  return account_folder / kDatabaseFileName;
}

std::expected<sqlite::Database, sqlite::Error> open_connection(const std::filesystem::path& db_path) {
  auto db = sqlite::Database::open(db_path, sqlite::kDefaultOpenFlags);
  if (!db) return db;
  if (auto timed = db->set_busy_timeout(kBusyTimeout); !timed) return std::unexpected(std::move(timed).error());
  // Connections are short-lived (one per operation): closing the last one would otherwise copy the
  // write-ahead log into the file and delete it every time, three more disk flushes after each
  // commit (a dictation waits for its commit). The log is copied back as it grows, as usual, and
  // by the explicit checkpoints; every commit is on disk either way.
  (void)sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // Room for the pages of one long meeting (16 MiB rather than SQLite's 2): binning or restoring
  // 20,000 segments otherwise spills changed pages into the log before the commit and reads
  // them back. Pages are taken only as they are used and freed when the connection closes.
  (void)db->exec("PRAGMA cache_size=-16384");
  // A deleted dictation or meeting must not stay readable in the file's free pages. It costs
  // writes only when rows are deleted or shortened.
  if (auto zeroed = db->exec("PRAGMA secure_delete=ON"); !zeroed) return std::unexpected(std::move(zeroed).error());
  return db;
}

std::expected<void, sqlite::Error> truncate_log(const std::filesystem::path& db_path, std::chrono::milliseconds deadline) {
  using Clock = std::chrono::steady_clock;
  // Each try waits this long for the locks; the whole stays within `deadline`.
  constexpr std::chrono::milliseconds kTryWait{100};
  constexpr std::chrono::milliseconds kPause{20};
  auto db = open_connection(db_path);
  if (!db) return std::unexpected(std::move(db).error());
  // The text index keeps what a delete removed (as pieces of three characters) until its parts are
  // merged; merging them all into one drops it, and the pages it frees are zeroed.
  // (A file without the index, from before it, has nothing to drop.)
  if (auto timed = db->set_busy_timeout(deadline); !timed) return timed;
  auto indexed = db->query_value<bool>("SELECT COUNT(*) > 0 FROM sqlite_master WHERE type = 'table' AND name = ?1",
                                       kHistoryTextIndex);
  if (!indexed) return std::unexpected(std::move(indexed).error());
  if (*indexed) {
    if (auto merged = db->exec(fmt::format("INSERT INTO {0} ({0}) VALUES ('optimize')", kHistoryTextIndex)); !merged)
      return merged;
  }
  if (auto timed = db->set_busy_timeout(std::min(kTryWait, deadline)); !timed) return timed;
  const auto until = Clock::now() + deadline;
  sqlite::Error last{SQLITE_BUSY, "the history database's log is still being read"};
  while (true) {
    auto stmt = db->prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!stmt) return std::unexpected(std::move(stmt).error());
    auto row = stmt->step();
    if (row && *row) {
      auto busy = stmt->get<std::int64_t>(0);
      auto frames = stmt->get<std::int64_t>(1);
      auto copied = stmt->get<std::int64_t>(2);
      if (!busy) return std::unexpected(std::move(busy).error());
      if (!frames) return std::unexpected(std::move(frames).error());
      if (!copied) return std::unexpected(std::move(copied).error());
      if (*busy == 0 && *frames == *copied) return {};
    } else if (!row) {
      const int primary = row.error().code & 0xff;
      if (primary != SQLITE_BUSY && primary != SQLITE_LOCKED) return std::unexpected(std::move(row).error());
      last = std::move(row).error();
    } else {
      return std::unexpected(sqlite::Error{SQLITE_ERROR, "the checkpoint answered no row"});
    }
    if (Clock::now() + kPause >= until) return std::unexpected(std::move(last));
    std::this_thread::sleep_for(kPause);
  }
}

std::expected<sqlite::Database, sqlite::Error> hold_log_index(const std::filesystem::path& db_path) {
  auto db = open_connection(db_path);
  if (!db) return db;
  // One read maps the shared-memory index; the read transaction ends with the statement.
  if (auto read = db->query_value<std::int64_t>("PRAGMA user_version"); !read) return std::unexpected(std::move(read).error());
  return db;
}

namespace {

// The file name as a URI path: every byte but unreserved characters and "/" percent-encoded.
std::string uri_path(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// True when the file at `path` is missing or empty.
bool absent_or_empty(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? !std::filesystem::exists(path, ec) : size == 0;
}

}  // namespace

std::expected<sqlite::Database, sqlite::Error> open_read_only_connection(const std::filesystem::path& db_path) {
  // A reader of a write-ahead-log database makes the log and the shared-memory file beside it
  // when they are not there. Without them (or with an empty log) every commit is in the file
  // itself, which is then read as it stands, making nothing; with them, they are used as they are.
  std::filesystem::path target = db_path;
  const std::string name = db_path.string();
  if (absent_or_empty(name + "-wal") && absent_or_empty(name + "-shm") && std::filesystem::exists(db_path))
    target = "file:" + uri_path(std::filesystem::absolute(db_path).string()) + "?immutable=1";
  auto db = sqlite::Database::open(target, sqlite::kOpenReadOnly | sqlite::kOpenUri | sqlite::kOpenNoMutex);
  if (!db) return db;
  if (auto timed = db->set_busy_timeout(kBusyTimeout); !timed) return std::unexpected(std::move(timed).error());
  if (auto pinned = db->exec("PRAGMA query_only=1"); !pinned) return std::unexpected(std::move(pinned).error());
  return db;
}

std::string OpenError::message() const {
  switch (kind) {
    case Kind::Open: return fmt::format("Failed to open database: {}", cause.message);
    case Kind::JournalMode: return fmt::format("Failed to set journal mode: {}", cause.message);
    case Kind::SchemaVersion: return fmt::format("Failed to read or write schema version: {}", cause.message);
    case Kind::Transaction: return fmt::format("Migration transaction failed: {}", cause.message);
    case Kind::Migration: return fmt::format("Migration {} failed: {} (SQL: {})", entry, cause.message, sql);
  }
  return cause.message;
}

namespace {

// Steps 1 to 7 on the file at `path`.
std::expected<void, OpenError> open_and_migrate(const std::filesystem::path& path) {
  auto opened = open_connection(path);
  if (!opened) return std::unexpected(fail(OpenError::Kind::Open, std::move(opened).error()));
  sqlite::Database db = std::move(*opened);
  // Closing this connection must not delete a write-ahead log it could not use: should the file
  // turn out damaged, the log is kept beside it.
  int persist_log = 1;
  (void)sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist_log);

  // The journal mode lives in the file: set once, every later connection uses it.
  auto mode = db.query_value<std::string>("PRAGMA journal_mode");
  if (!mode) return std::unexpected(fail(OpenError::Kind::JournalMode, std::move(mode).error()));
  std::string lowered = *mode;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lowered != "wal") {
    auto set = db.query_value<std::string>("PRAGMA journal_mode=WAL");
    if (!set) return std::unexpected(fail(OpenError::Kind::JournalMode, std::move(set).error()));
  }

  ORVALO_TRY_VOID(convert_legacy_tracking(db));

  auto before = db.user_version();
  if (!before) return std::unexpected(fail(OpenError::Kind::SchemaVersion, std::move(before).error()));
  const std::int64_t v = *before;
  logging::debug(kTarget, "Database version before migration: {}", v);

  if (v < kLatestVersion) {
    ORVALO_TRY_VOID(apply_pending(db, v));
  } else if (v > kLatestVersion) {
    auto current = db.user_version();
    if (!current) return std::unexpected(fail(OpenError::Kind::SchemaVersion, std::move(current).error()));
    logging::warn(kTarget,
                  "Database is at version {} which is ahead of this binary's known migrations ({}). Running in "
                  "compatibility mode \u2014 history features should still work.",
                  *current, kLatestVersion);
  }

  auto after = db.user_version();
  if (!after) return std::unexpected(fail(OpenError::Kind::SchemaVersion, std::move(after).error()));
  if (v < *after) {
    logging::info(kTarget, "Database migrated from version {} to {}", v, *after);
  } else {
    logging::debug(kTarget, "Database already at latest version {}", *after);
  }
  return {};  // the connection closes here
}

// SQLite's own verdict that the file's content is not a usable database; busy, locked, full or
// permission errors are not.
bool is_damaged(const OpenError& error) {
  const int primary = error.cause.code & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

std::string utc_stamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Renames the damaged database and its companions to `history.db.corrupt-<UTC time>` (+ the
// companion's suffix); the database goes first, so a companion never meets a fresh file. Answers
// the new name of the database.
std::expected<std::filesystem::path, std::string> set_damaged_aside(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  const std::string stamp = utc_stamp();
  fs::path kept = path.string() + ".corrupt-" + stamp;
  for (int n = 2; fs::exists(fs::symlink_status(kept)); ++n)
    kept = path.string() + ".corrupt-" + stamp + "-" + std::to_string(n);
  if (auto moved = core::rename_durably(path, kept); !moved) return std::unexpected(moved.error());
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const fs::path companion = path.string() + suffix;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(companion, ec))) continue;
    if (auto moved = core::rename_durably(companion, kept.string() + suffix); !moved)
      logging::warn(kTarget, "Could not keep {} beside the damaged history database: {}", companion.string(),
                    moved.error());
  }
  return kept;
}

}  // namespace

std::expected<OpenOutcome, OpenError> open_history_database(const std::filesystem::path& account_folder) {
  const auto path = database_path(account_folder);
  logging::info(kTarget, "Initializing database at {}", path.string());
  auto first = open_and_migrate(path);
  if (first) return OpenOutcome{};
  if (!is_damaged(first.error())) return std::unexpected(std::move(first).error());

  auto kept = set_damaged_aside(path);
  if (!kept) {
    logging::error(kTarget, "history.db is damaged ({}) and could not be set aside: {}", first.error().message(),
                   kept.error());
    return std::unexpected(std::move(first).error());
  }
  logging::error(kTarget, "history.db is damaged ({}); kept it as {} and started a new, empty history",
                 first.error().message(), kept->filename().string());
  ORVALO_TRY_VOID(open_and_migrate(path));
  return OpenOutcome{.recovered = true, .kept_as = *kept};
}

}  // namespace orvalo::managers::history
