/*
 * Stores dictations, read-aloud sessions, meetings and Quick Ask conversations as rows of one
 * table, `transcription_history`, and reads them back for recovery and display. Database work goes
 * through a connection opened for that operation; a transaction groups the writes that must land
 * together. The save paths commit first, then trim old rows and announce the change, so listeners
 * read stored data. A dictation's text is also held in memory under `pending_mutex_` until its row
 * commits, and recovery looks there before the database. Slow follow-up work goes through `spawn`.
 */
#include "managers/history/manager.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "core/expected.h"
#include "logging/log.h"
#include "managers/history/database.h"
#include "status/runtime_state.h"

namespace orvalo::managers::history {
namespace {

namespace sqlite = core::sqlite;

// Both helpers turn an absent app into an empty optional, which is bound as SQL NULL.
std::optional<std::string> bundle_of(const std::optional<TargetApp>& app) { return app ? app->bundle_id : std::nullopt; }
std::optional<std::string> name_of(const std::optional<TargetApp>& app) { return app ? app->name : std::nullopt; }

// The position in this list is the field number used everywhere below: `EntryColumnMap::at[f]`
// holds the result column of name `f`, and both `read_history_entry` and the switch in
// `write_history_entry` use the same literal numbers. Reordering or inserting a name means
// changing both of those as well.
constexpr std::array<std::string_view, 13> kEntryNames = {
    "id",       "file_name",      "timestamp",     "saved",         "title",    "transcription_text",
    "post_processed_text", "post_process_prompt", "is_agent", "agent_response", "app_bundle_id", "app_name",
    "kind"};

// Takes the statement by value, so the SELECT is finished and destroyed by the time its caller
// starts deleting from the same table. Expects the id in column 0; no rows gives an empty vector.
std::expected<std::vector<std::int64_t>, Error> select_ids(sqlite::Statement stmt) {
  std::vector<std::int64_t> ids;
  while (ORVALO_TRY(stmt.step())) ids.push_back(ORVALO_TRY(stmt.get<std::int64_t>(0)));
  return ids;
}

// Runs one prepared DELETE per id. The result counts statements run, not rows removed, so an id
// that no longer exists is counted too. No transaction is opened here: unless the caller has one,
// each delete commits by itself, and a failure leaves the earlier ones in place.
std::expected<std::size_t, Error> delete_each(sqlite::Database& db, std::span<const std::int64_t> ids) {
  auto stmt = ORVALO_TRY(db.prepare("DELETE FROM transcription_history WHERE id = ?1"));
  std::size_t handled = 0;
  for (std::int64_t id : ids) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // comes before the bind.
    stmt.reset();
    ORVALO_TRY_VOID(stmt.bind(1, id));
    ORVALO_TRY_VOID(stmt.run());
    ++handled;
  }
  return handled;
}

}  // namespace

// Builds the compact array kept in `agent_response`: one turn ("Hi", "Hello") becomes
// [{"question":"Hi","answer":"Hello"}], and no turns gives []. The ordered type keeps the question
// ahead of the answer.
std::string conversation_json(std::span<const std::pair<std::string, std::string>> turns) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& [question, answer] : turns) array.push_back({{"question", question}, {"answer", answer}});
  // With the `replace` handler, invalid UTF-8 becomes the replacement character; the default
  // handler would throw, and these functions report errors by value.
  return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Matches columns by name, so a query may list them in any order and add others, which are
// ignored. The map depends on the statement's column list, not on the current row, so one map
// serves every row of a result.
std::expected<EntryColumnMap, Error> entry_columns(const sqlite::Statement& stmt) {
  EntryColumnMap c;
  // -1 marks a field not found yet; any left after the scan makes the whole lookup fail, so later
  // code can use the indexes unchecked.
  c.at.fill(-1);
  const int n = stmt.column_count();
  for (int i = 0; i < n; ++i) {
    const std::string name = stmt.column_name(i);
    for (std::size_t f = 0; f < kEntryNames.size(); ++f) {
      if (name == kEntryNames[f]) c.at[f] = i;
    }
  }
  for (int i : c.at) {
    if (i < 0) return std::unexpected(Error{1, "history row lacks one of the entry's columns"});
  }
  return c;
}

// Looks the columns up again on each call, which suits the single-row queries below. A loop over
// many rows should call `entry_columns` once and use the overload that takes the map.
std::expected<HistoryEntry, Error> read_history_entry(const sqlite::Statement& row) {
  return read_history_entry(row, ORVALO_TRY(entry_columns(row)));
}

// The requested type decides how NULL is treated: only fields 6, 7, 9, 10 and 11 are read as
// optionals. The first column that can't be read ends the call with its error, and the partly
// filled entry is discarded.
std::expected<HistoryEntry, Error> read_history_entry(const sqlite::Statement& row, const EntryColumnMap& c) {
  HistoryEntry e;
  e.id = ORVALO_TRY(row.get<std::int64_t>(c.at[0]));
  e.file_name = ORVALO_TRY(row.get<std::string>(c.at[1]));
  e.timestamp = ORVALO_TRY(row.get<std::int64_t>(c.at[2]));
  e.saved = ORVALO_TRY(row.get<bool>(c.at[3]));
  e.title = ORVALO_TRY(row.get<std::string>(c.at[4]));
  e.transcription_text = ORVALO_TRY(row.get<std::string>(c.at[5]));
  e.post_processed_text = ORVALO_TRY(row.get<std::optional<std::string>>(c.at[6]));
  e.post_process_prompt = ORVALO_TRY(row.get<std::optional<std::string>>(c.at[7]));
  e.is_agent = ORVALO_TRY(row.get<bool>(c.at[8]));
  e.agent_response = ORVALO_TRY(row.get<std::optional<std::string>>(c.at[9]));
  e.app_bundle_id = ORVALO_TRY(row.get<std::optional<std::string>>(c.at[10]));
  e.app_name = ORVALO_TRY(row.get<std::optional<std::string>>(c.at[11]));
  e.kind = ORVALO_TRY(row.get<std::string>(c.at[12]));
  return e;
}

// Streams a row straight to JSON without building a `HistoryEntry`; text is read as views and
// written out while the statement is still on that row.
std::expected<void, Error> write_history_entry(core::json::Writer& out, const sqlite::Statement& row,
                                               const EntryColumnMap& c) {
  // Reads and writes in field order, so a failing column leaves the object half written: the
  // caller drops the whole text on an error.
  out.begin_object();
  for (std::size_t f = 0; f < kEntryNames.size(); ++f) {
    out.key(kEntryNames[f]);
    const int column = c.at[f];
    // Groups the fields by type: 0 and 2 are integers, 3 and 8 booleans, 1, 4, 5 and 12 required
    // text. The default covers the nullable text, written as JSON null when absent. The grouping
    // must agree with the types used in `read_history_entry`.
    switch (f) {
      case 0:
      case 2: out.integer(ORVALO_TRY(row.get<std::int64_t>(column))); break;
      case 3:
      case 8: out.boolean(ORVALO_TRY(row.get<bool>(column))); break;
      case 1:
      case 4:
      case 5:
      case 12: out.string(ORVALO_TRY(row.get<std::string_view>(column))); break;
      default: {
        const auto text = ORVALO_TRY(row.get<std::optional<std::string_view>>(column));
        if (text) out.string(*text);
        else out.null();
      }
    }
  }
  out.end_object();
  return {};
}

// The clock falls back to the system one when none is given. The emitter and the callbacks may
// stay empty, since each is tested before use, but `settings` has no fallback and must be set
// before `cleanup_old_entries` runs.
HistoryManager::HistoryManager(std::filesystem::path db_path, HistoryManagerDeps deps)
    : db_path_(std::move(db_path)), deps_(std::move(deps)) {
  if (!deps_.clock) deps_.clock = &core::Clock::system();
}

// The opening with its migrations must come first, because every later `connect` assumes the
// current schema. If it fails, no manager exists and the caller gets the display text of the
// error.
std::expected<std::shared_ptr<HistoryManager>, std::string> HistoryManager::create(
    const std::filesystem::path& account_folder, HistoryManagerDeps deps) {
  auto opened = open_history_database(account_folder);
  if (!opened) return std::unexpected(opened.error().message());
  auto manager = std::make_shared<HistoryManager>(database_path(account_folder), std::move(deps));
  // Without it every operation would rebuild the log's index; a failure only costs that time.
  if (auto hold = hold_log_index(manager->db_path_); hold) manager->log_index_hold_ = std::move(*hold);
  else logging::warn(kLogTarget, "Couldn't keep the history database open: {}", hold.error().message);
  // A damaged file was set aside and a new, empty history started: the windows read it again.
  if (opened->recovered) manager->emit_history_updated();
  return manager;
}

std::expected<sqlite::Database, Error> HistoryManager::connect() const { return open_connection(db_path_); }

// Whole Unix seconds, rounded down: 1,700,000,000.9 s gives 1,700,000,000. This is the unit of the
// `timestamp` and `updated_at` columns written here, and of the ages in `cleanup_old_entries`.
std::int64_t HistoryManager::now_seconds() const {
  using namespace std::chrono;
  return floor<seconds>(deps_.clock->now().time_since_epoch()).count();
}

// Does nothing without an emitter. Exceptions stop here because the data is already stored when
// this is called, so a failed notice must not look like a failed save; on a detached thread an
// escaping exception would also end the process.
void HistoryManager::emit_history_updated() const {
  if (!deps_.emitter) return;
  try {
    deps_.emitter->emit_to(kMainWindow, kHistoryUpdated, nullptr);
  } catch (const std::exception& e) {
    logging::error(kLogTarget, "Failed to emit history-updated event: {}", e.what());
  }
}

// Uses the supplied runner if there is one, otherwise a detached thread that nobody joins. A task
// therefore has to handle and log its own errors, as there is no caller left to receive them.
void HistoryManager::spawn(std::function<void()> task) const {
  if (deps_.spawn) deps_.spawn(std::move(task));
  else std::thread(std::move(task)).detach();
}

// An app without a bundle id has no key in `app_icons` and is skipped. A failure is only logged,
// since the history row it accompanies is already stored.
void HistoryManager::store_icon_if_known(const std::optional<TargetApp>& app) const {
  if (!app || !app->bundle_id) return;
  if (auto stored = upsert_app_icon(*app->bundle_id, app->name, app->icon_data_url);
      !stored)
    logging::error(kLogTarget, "Failed to upsert app icon for {}: {}", *app->bundle_id, stored.error().message);
}

// Returns once the row and the recovery pointer are committed together. On failure the caller gets
// the error, while the text stays in `pending_` for `recovery_dictation`.
std::expected<void, Error> HistoryManager::save_dictation(const DictationRecord& d) {
  const std::int64_t timestamp = now_seconds();
  const std::string file_name = fmt::format("orvalo-{}", timestamp);
  const std::string title = recording_title(timestamp);

  // Held until the write has succeeded or failed, so `recovery_dictation` can't look between the
  // two: it waits, then finds either the pending text or the committed row.
  std::unique_lock lock(pending_mutex_);
  // The final text is the post-processed one if present, else the raw one. Raw "um hello" with
  // processed "Hello" gives text "Hello" and `raw_text` "um hello"; when both are equal `raw_text`
  // stays empty.
  PendingDictation pending{d.post_processed_text.value_or(d.raw_text), std::nullopt};
  if (d.raw_text != pending.text) pending.raw_text = d.raw_text;
  // Copied rather than moved: the local value is still needed for the status text and for the size
  // logged after the write.
  pending_ = pending;
  status::set_last_text(status::cut_chars(pending.text, kLastTextMaxChars));

  auto write = [&]() -> std::expected<std::int64_t, Error> {
    auto db = ORVALO_TRY(connect());
    auto tx = ORVALO_TRY(sqlite::Transaction::begin(db));
    ORVALO_TRY(db.execute(
        "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, "
        "post_processed_text, post_process_prompt, app_bundle_id, app_name) "
        "VALUES (?1, ?2, 0, ?3, ?4, ?5, ?6, ?7, ?8)",
        file_name, timestamp, title, d.raw_text, d.post_processed_text, d.post_process_prompt, bundle_of(d.app),
        name_of(d.app)));
    // Has to be read before the next INSERT on this connection, which could replace the value with
    // the rowid of the pointer row.
    const std::int64_t id = db.last_insert_rowid();
    ORVALO_TRY(db.execute(
        "INSERT INTO last_local_dictation (slot, history_id) VALUES (1, ?1) "
        "ON CONFLICT(slot) DO UPDATE SET history_id = excluded.history_id",
        id));
    ORVALO_TRY_VOID(tx.commit());  // the transaction's destructor rolls back on any failure above
    return id;
  };
  auto id = write();
  if (!id) return std::unexpected(std::move(id).error());  // the pending slot keeps the text

  logging::debug(kLogTarget, "Saved dictation history id={} raw_bytes={} final_bytes={} and local recovery pointer", *id,
                 d.raw_text.size(), pending.text.size());
  pending_.reset();
  // Released before `spawn`, because a supplied runner may execute the task at once on this
  // thread, and the follow-up work does not need the lock.
  lock.unlock();

  // The row is committed; the rest need not hold up the caller (a dictation pastes once this
  // returns), so it runs in the background.
  spawn([this, app = d.app] {
    store_icon_if_known(app);
    if (auto cleaned = cleanup_old_entries(); !cleaned)
      logging::error(kLogTarget, "Failed to clean up old history after dictation commit: {}", cleaned.error().message);
    emit_history_updated();
  });
  return {};
}

// Unlike `save_dictation`, does the icon, cleanup and notice on the calling thread before
// returning. The inner block closes the insert's connection first, as the later steps open their
// own. Icon and cleanup failures are logged and do not undo the save.
std::expected<void, Error> HistoryManager::save_read_aloud(const std::string& text, const std::optional<TargetApp>& app) {
  const std::int64_t timestamp = now_seconds();
  {
    auto db = ORVALO_TRY(connect());
    ORVALO_TRY(db.execute(
        "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, kind, "
        "app_bundle_id, app_name) VALUES (?1, ?2, 0, ?3, ?4, 'read_aloud', ?5, ?6)",
        fmt::format("read-{}", timestamp), timestamp, recording_title(timestamp), text, bundle_of(app), name_of(app)));
  }
  logging::debug(kLogTarget, "Saved read-aloud session to history");
  store_icon_if_known(app);
  if (auto cleaned = cleanup_old_entries(); !cleaned)
    logging::error(kLogTarget, "Failed to clean up old history after read-aloud: {}", cleaned.error().message);
  emit_history_updated();
  return {};
}

std::expected<void, Error> HistoryManager::upsert_by_file_name(const std::string& meeting_id, const std::string& title,
                                                               const std::string& source, std::int64_t started_at) {
  const MeetingEntry entry{meeting_id, title, source, started_at};
  return upsert_meetings_by_file_name(std::span(&entry, 1));
}

// Works on the caller's connection and neither commits nor notifies, so it can be part of a larger
// transaction. The meeting id is stored as `file_name` and serves as the key. `started_at` is used
// only for a new row; an update leaves the stored timestamp alone.
std::expected<void, Error> HistoryManager::write_meeting_entries(sqlite::Database& db,
                                                                 std::span<const MeetingEntry> entries) {
  if (entries.empty()) return {};
  auto update = ORVALO_TRY(db.prepare(
      "UPDATE transcription_history SET title = ?1, transcription_text = ?1, app_name = ?2 "
      "WHERE kind = 'meeting' AND file_name = ?3"));
  auto insert = ORVALO_TRY(db.prepare(
      "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, app_name, kind) "
      "VALUES (?1, ?2, 0, ?3, ?3, ?4, 'meeting')"));
  for (const auto& e : entries) {
    update.reset();
    ORVALO_TRY_VOID(update.bind_all(e.title, e.source, e.meeting_id));
    ORVALO_TRY_VOID(update.run());
    // SQLite counts matched rows even when the new values equal the old ones, so 0 means that no
    // such meeting exists. If an id occurs twice in the list, the second occurrence updates the
    // row the first one inserted.
    if (db.changes() == 0) {
      insert.reset();
      ORVALO_TRY_VOID(insert.bind_all(e.meeting_id, e.started_at, e.title, e.source));
      ORVALO_TRY_VOID(insert.run());
    }
  }
  return {};
}

std::expected<void, Error> HistoryManager::upsert_meetings_by_file_name(std::span<const MeetingEntry> entries) {
  if (entries.empty()) return {};
  {
    auto db = ORVALO_TRY(connect());
    // Takes the write lock at BEGIN, so no other connection can insert the same meeting between
    // the UPDATE that finds nothing and the INSERT. An error in any entry rolls back all of them.
    auto tx = ORVALO_TRY(sqlite::Transaction::begin(db, sqlite::TransactionMode::Immediate));
    ORVALO_TRY_VOID(write_meeting_entries(db, entries));
    ORVALO_TRY_VOID(tx.commit());
  }
  emit_history_updated();
  return {};
}

// Without an icon, the conflict branch leaves `icon_data_url` out, so a stored icon survives.
// COALESCE does the same for the name: a row with name "Notes" and an icon, updated with neither,
// changes only in `updated_at`.
std::expected<void, Error> HistoryManager::upsert_app_icon(const std::string& bundle_id,
                                                           const std::optional<std::string>& name,
                                                           const std::optional<std::string>& icon_data_url) const {
  const std::int64_t updated_at = now_seconds();
  auto db = ORVALO_TRY(connect());
  if (icon_data_url) {
    ORVALO_TRY(db.execute(
        "INSERT INTO app_icons (bundle_id, app_name, icon_data_url, updated_at) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT(bundle_id) DO UPDATE SET app_name = COALESCE(excluded.app_name, app_icons.app_name), "
        "icon_data_url = excluded.icon_data_url, updated_at = excluded.updated_at",
        bundle_id, name, *icon_data_url, updated_at));
  } else {
    ORVALO_TRY(db.execute(
        "INSERT INTO app_icons (bundle_id, app_name, icon_data_url, updated_at) VALUES (?1, ?2, NULL, ?3) "
        "ON CONFLICT(bundle_id) DO UPDATE SET app_name = COALESCE(excluded.app_name, app_icons.app_name), "
        "updated_at = excluded.updated_at",
        bundle_id, name, updated_at));
  }
  return {};
}

// Tests the icon column and not just the row, because `upsert_app_icon` also creates rows whose
// icon is NULL.
std::expected<bool, Error> HistoryManager::has_app_icon(const std::string& bundle_id) const {
  auto db = ORVALO_TRY(connect());
  return db.query_value<bool>(
      "SELECT EXISTS(SELECT 1 FROM app_icons WHERE bundle_id = ?1 AND icon_data_url IS NOT NULL)", bundle_id);
}

void HistoryManager::capture_app_icon(std::string bundle_id, std::int64_t pid) {
  spawn([this, bundle_id = std::move(bundle_id), pid] {
    // Only a definite yes ends the task; if the lookup itself fails, the icon is extracted anyway.
    auto stored = has_app_icon(bundle_id);
    if (stored && *stored) return;
    if (deps_.extract_app_icon) deps_.extract_app_icon(bundle_id, pid);
  });
}

// The strings are moved into the task, which then owns them and does not depend on the caller's
// variables after this returns.
void HistoryManager::save_quick_ask_turn(std::optional<std::int64_t> row_id, std::string question, std::string answer) {
  spawn([this, row_id, question = std::move(question), answer = std::move(answer)] {
    append_quick_ask_turn(row_id, question, answer);
  });
}

// Without a row id this starts a new conversation and hands its id to `remember_quick_ask_row`, so
// that later turns can be appended to it. With an id it extends that row. Errors are logged, not
// returned, since it runs as a background task.
void HistoryManager::append_quick_ask_turn(std::optional<std::int64_t> row_id, const std::string& question,
                                           const std::string& answer) {
  std::optional<std::string> tag;
  if (deps_.current_agent_session) {
    if (auto session = deps_.current_agent_session())
      tag = fmt::format("{}:{}", session->agent, session->session_id);
  }

  if (!row_id) {
    auto id = save_agent_conversation(question, answer, tag);
    if (!id) {
      logging::error(kLogTarget, "Failed to save Quick Ask conversation: {}", id.error().message);
      return;
    }
    if (deps_.remember_quick_ask_row) deps_.remember_quick_ask_row(*id);
    return;
  }

  // Read and write under one write lock, so two quick turns never overwrite each other, and a
  // failed read never replaces the stored conversation.
  auto append = [&]() -> std::expected<void, Error> {
    auto db = ORVALO_TRY(connect());
    // Immediate because the transaction reads before it writes. A deferred one would hold a read
    // snapshot, and if another connection committed in the meantime, SQLite would refuse the
    // UPDATE with a busy error without waiting for the timeout.
    auto tx = ORVALO_TRY(sqlite::Transaction::begin(db, sqlite::TransactionMode::Immediate));
    nlohmann::ordered_json turns = nlohmann::ordered_json::array();
    {
      auto stmt = ORVALO_TRY(
          db.prepare("SELECT agent_response, transcription_text FROM transcription_history WHERE id = ?1"));
      ORVALO_TRY_VOID(stmt.bind(1, *row_id));
      if (ORVALO_TRY(stmt.step())) {
        auto stored = ORVALO_TRY(stmt.get<std::optional<std::string>>(0));
        if (stored) {
          // Parsing without exceptions yields a discarded value for text that isn't JSON. The
          // array test matters too: a plain answer such as "42" is valid JSON but no turn list, so
          // it is kept as the first answer. A NULL response leaves the list empty.
          auto parsed = nlohmann::ordered_json::parse(*stored, nullptr, false);
          if (!parsed.is_discarded() && parsed.is_array()) {
            turns = std::move(parsed);
          } else {
            // A conversation stored as plain text: keep it as the first turn.
            auto first_question = ORVALO_TRY(stmt.get<std::string>(1));
            turns.push_back({{"question", first_question}, {"answer", *stored}});
          }
        }
      }
    }
    turns.push_back({{"question", question}, {"answer", answer}});
    // COALESCE keeps the stored session tag when no session is current. The new timestamp moves
    // the conversation to the top of time-ordered queries and restarts its age for retention.
    ORVALO_TRY(db.execute(
        "UPDATE transcription_history SET agent_response = ?1, agent_session = COALESCE(?2, agent_session), "
        "timestamp = ?3 WHERE id = ?4",
        turns.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), tag, now_seconds(), *row_id));
    ORVALO_TRY_VOID(tx.commit());
    return {};
  };
  if (auto appended = append(); !appended) {
    logging::error(kLogTarget, "Failed to append Quick Ask turn: {}", appended.error().message);
    return;
  }
  emit_history_updated();
}

// The question is stored twice: inside the JSON turn and as `transcription_text`, the column
// `append_quick_ask_turn` falls back on when the response isn't a turn list.
std::expected<std::int64_t, Error> HistoryManager::save_agent_conversation(
    const std::string& user_message, const std::string& agent_response, const std::optional<std::string>& agent_session) {
  const std::int64_t timestamp = now_seconds();
  const std::pair<std::string, std::string> turn{user_message, agent_response};
  std::int64_t id = 0;
  {
    auto db = ORVALO_TRY(connect());
    ORVALO_TRY(db.execute(
        "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, is_agent, "
        "agent_response, agent_session) VALUES (?1, ?2, 0, ?3, ?4, 1, ?5, ?6)",
        fmt::format("agent-{}", timestamp), timestamp, recording_title(timestamp), user_message,
        conversation_json(std::span(&turn, 1)), agent_session));
    // The last rowid belongs to the connection, so it is copied out before the block closes it.
    id = db.last_insert_rowid();
  }
  ORVALO_TRY(cleanup_old_entries());
  emit_history_updated();
  return id;
}

// A pending text means the latest dictation's write did not succeed, so it is newer than any
// stored dictation and wins. The lock is dropped before the database is opened. From a row,
// `raw_text` is filled only when it differs from the final text, the same rule as in
// `save_dictation`.
std::expected<std::optional<RecoveryDictation>, Error> HistoryManager::recovery_dictation() const {
  {
    std::lock_guard lock(pending_mutex_);
    if (pending_) return pending_;
  }
  auto db = ORVALO_TRY(connect());
  auto entry = ORVALO_TRY(latest_entry(db, true));
  if (!entry) return std::optional<RecoveryDictation>();
  RecoveryDictation r{entry->post_processed_text.value_or(entry->transcription_text), std::nullopt};
  if (entry->transcription_text != r.text) r.raw_text = entry->transcription_text;
  logging::debug(kLogTarget, "Loaded recovery dictation id={} raw_bytes={} final_bytes={}", entry->id,
                 entry->transcription_text.size(), r.text.size());
  return std::optional<RecoveryDictation>(std::move(r));
}

// With the flag off, returns the newest row of any kind. With it on, only non-agent dictations
// qualify, and the one named by `last_local_dictation` sorts first even if another has a later
// timestamp. If that row was deleted, the newest remaining dictation is returned; equal timestamps
// are decided by the higher id.
std::expected<std::optional<HistoryEntry>, Error> HistoryManager::latest_entry(sqlite::Database& db,
                                                                               bool local_dictations_only) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM transcription_history "
      "WHERE ?1 = 0 OR (kind = 'dictation' AND is_agent = 0) "
      "ORDER BY CASE WHEN ?1 <> 0 AND id = (SELECT history_id FROM last_local_dictation WHERE slot = 1) "
      "THEN 0 ELSE 1 END, timestamp DESC, id DESC LIMIT 1",
      kEntryColumns);
  auto stmt = ORVALO_TRY(db.prepare(sql));
  ORVALO_TRY_VOID(stmt.bind(1, local_dictations_only));
  if (!ORVALO_TRY(stmt.step())) return std::optional<HistoryEntry>();
  return std::optional<HistoryEntry>(ORVALO_TRY(read_history_entry(stmt)));
}

// The kind is fixed in the query: this returns the newest read-aloud row, or an empty optional if
// there is none.
std::expected<std::optional<HistoryEntry>, Error> HistoryManager::latest_of_kind() const {
  static const std::string sql = fmt::format(
      "SELECT {} FROM transcription_history WHERE kind = 'read_aloud' ORDER BY timestamp DESC LIMIT 1", kEntryColumns);
  auto db = ORVALO_TRY(connect());
  auto stmt = ORVALO_TRY(db.prepare(sql));
  if (!ORVALO_TRY(stmt.step())) return std::optional<HistoryEntry>();
  return std::optional<HistoryEntry>(ORVALO_TRY(read_history_entry(stmt)));
}

// A row that violates a uniqueness constraint is skipped without an error, so success and the
// debug line don't prove that a row was added. No event is emitted here.
std::expected<void, Error> HistoryManager::insert_synced_entry(const HistoryEntry& e) const {
  {
    auto db = ORVALO_TRY(connect());
    ORVALO_TRY(db.execute(
        "INSERT OR IGNORE INTO transcription_history (file_name, timestamp, saved, title, transcription_text, "
        "post_processed_text, post_process_prompt, is_agent, agent_response, app_bundle_id, app_name, kind) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
        e.file_name, e.timestamp, e.saved, e.title, e.transcription_text, e.post_processed_text, e.post_process_prompt,
        e.is_agent, e.agent_response, e.app_bundle_id, e.app_name, e.kind));
  }
  logging::debug(kLogTarget, "Inserted synced history entry: {}", e.file_name);
  return {};
}

// Imports all entries in one transaction and returns how many were new.
std::expected<std::uint32_t, Error> HistoryManager::import_restored_entries(
    std::span<const RestoredHistoryEntry> entries) const {
  std::uint32_t inserted = 0;
  {
    auto db = ORVALO_TRY(connect());
    auto tx = ORVALO_TRY(sqlite::Transaction::begin(db));
    if (!entries.empty()) {
      auto stmt = ORVALO_TRY(db.prepare(
          "INSERT OR IGNORE INTO transcription_history (synced_from, file_name, timestamp, saved, title, "
          "transcription_text, post_processed_text, post_process_prompt, is_agent, agent_response, app_bundle_id, "
          "app_name, kind) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)"));
      for (const auto& e : entries) {
        stmt.reset();
        ORVALO_TRY_VOID(stmt.bind_all(e.synced_from, e.file_name, e.timestamp, e.saved, e.title, e.transcription_text,
                                      e.post_processed_text, e.post_process_prompt, e.is_agent, e.agent_response,
                                      e.app_bundle_id, e.app_name, e.kind));
        ORVALO_TRY_VOID(stmt.run());  // a failure rolls the whole import back (the transaction's destructor)
        // `changes()` is 0 for an ignored row and 1 for an inserted one, so five entries of which
        // two conflict give 3.
        inserted += static_cast<std::uint32_t>(db.changes());
      }
    }
    ORVALO_TRY_VOID(tx.commit());
  }
  if (inserted > 0) emit_history_updated();
  return inserted;
}

// Emits no event; a caller that wants the windows to reload has to announce the deletion itself.
std::expected<std::size_t, Error> HistoryManager::delete_rows(std::span<const std::int64_t> ids) const {
  auto db = ORVALO_TRY(connect());
  return delete_each(db, ids);
}

// Applies the current retention setting and returns the number of ids selected for deletion. Emits
// no event: the save paths call this first and notify afterwards, so one notice covers both
// changes.
std::expected<std::size_t, Error> HistoryManager::cleanup_old_entries() const {
  using Period = settings::RecordingRetentionPeriod;
  const auto settings = deps_.settings->get_settings();
  const Period period = settings.recording_retention_period;
  if (period == Period::Never) return 0;

  // Shared by both policies: saved rows, read-aloud sessions, meetings and rows with a
  // `synced_from` value are exempt. They don't use up places in the count limit either.
  constexpr std::string_view kRemovable =
      "saved = 0 AND kind != 'read_aloud' AND kind != 'meeting' AND synced_from IS NULL";
  auto db = ORVALO_TRY(connect());
  std::vector<std::int64_t> ids;
  if (period == Period::PreserveLimit) {
    auto stmt = ORVALO_TRY(db.prepare(
        fmt::format("SELECT id FROM transcription_history WHERE {} ORDER BY timestamp DESC", kRemovable)));
    ids = ORVALO_TRY(select_ids(std::move(stmt)));
    const std::uint64_t keep = settings.history_limit;
    // The ids run from newest to oldest, so removing the first `keep` leaves those to delete: 8
    // ids with a limit of 5 leave the 3 oldest. The size test also keeps the erase within the
    // vector.
    if (keep >= ids.size()) ids.clear();
    else ids.erase(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(keep));
  } else {
    // Ages in seconds: 3, 14 and 90 days of 86,400 s; any period not named here gets 90 days.
    const std::int64_t age = period == Period::Days3 ? 259'200 : period == Period::Weeks2 ? 1'209'600 : 7'776'000;
    auto stmt = ORVALO_TRY(db.prepare(
        fmt::format("SELECT id FROM transcription_history WHERE {} AND timestamp < ?1", kRemovable)));
    // At 1,700,000,000 with three days the cutoff is 1,699,740,800. The comparison is strict, so a
    // row exactly that old is kept.
    ORVALO_TRY_VOID(stmt.bind(1, now_seconds() - age));
    ids = ORVALO_TRY(select_ids(std::move(stmt)));
  }
  ORVALO_TRY(delete_each(db, ids));
  if (!ids.empty()) {
    if (period == Period::PreserveLimit) logging::debug(kLogTarget, "Cleaned up {} old history entries by count", ids.size());
    else logging::debug(kLogTarget, "Cleaned up {} old history entries based on retention period", ids.size());
  }
  return ids.size();
}

}  // namespace orvalo::managers::history
