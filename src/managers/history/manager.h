// The history manager: the long-lived owner of the active account's history.db. It writes each
// dictation the moment its text is final (before the paste), keeps the pointer to the newest local
// dictation and the pending-dictation slot for recovery, stores read-aloud, meeting and
// conversation rows and the icons of the applications dictated into, answers the reads other
// modules need, and runs retention. Every change of the history list is announced with
// "history-updated" (no payload) to the window labelled "main".
//
//   auto history = ORVALO_TRY(HistoryManager::create(account_folder, deps));   // open and migrate
//   history->save_dictation({.raw_text = raw, .post_processed_text = polished, .app = frontmost});
//   auto recovered = history->recovery_dictation();      // what a failed paste can still hand out
//   history->save_quick_ask_turn(conversation_id, question, answer);   // background task
//
// The manager holds no connection: each operation opens its own (database.h) and closes it before
// returning, so operations may run on any thread at the same time; SQLite's write lock and the
// 5-second busy timeout serialise writers. The pending slot's mutex is held across a whole
// dictation write, so a recovery read issued meanwhile waits for the write's outcome; the
// runtime-state lock is taken inside it and released before the database is opened.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/sqlite.h"
#include "managers/history/types.h"
#include "settings/default_bindings.h"
#include "shell/emitter.h"

namespace orvalo::managers::history {

inline constexpr std::string_view kLogTarget = "orvalo_app_lib::managers::history";
inline constexpr std::string_view kHistoryUpdated = "history-updated";
inline constexpr std::string_view kMainWindow = "main";
// How much of a dictation the published runtime state shows.
inline constexpr std::size_t kLastTextMaxChars = 200;

using Error = core::sqlite::Error;

// The application a dictation or read-aloud went to; every part may be unknown.
struct TargetApp {
  std::optional<std::string> bundle_id;
  std::optional<std::string> name;
  std::optional<std::string> icon_data_url;  // "data:image/png;base64,..."
};

// The dictation being written, or the last one whose write failed.
struct PendingDictation {
  std::string text;                     // the post-processed text when there is one, else the raw text
  std::optional<std::string> raw_text;  // the raw text, only when it differs from `text`
  bool operator==(const PendingDictation&) const = default;
};
using RecoveryDictation = PendingDictation;

// The coding agent's last session ("claude", "codex", ... and its session id).
struct AgentSession {
  std::string agent;
  std::string session_id;
};

struct DictationRecord {
  std::string raw_text;
  std::optional<std::string> post_processed_text;
  std::optional<std::string> post_process_prompt;
  std::optional<TargetApp> app;
};

struct HistoryManagerDeps {
  std::shared_ptr<shell::Emitter> emitter;             // "history-updated" to "main"; may be null
  std::shared_ptr<settings::SettingsAccess> settings;  // retention reads it on every run; required
  const core::Clock* clock = &core::Clock::system();   // row times, icon times, retention cutoffs
  // Runs a background task (Quick Ask turns, icon capture); a detached thread when unset.
  std::function<void(std::function<void()>)> spawn;
  // The coding agent's last session, for the tag of a Quick Ask conversation; none when unset.
  std::function<std::optional<AgentSession>()> current_agent_session;
  // Remembers the row id of the Quick Ask conversation just started, so its next turn is
  // appended to that row; nothing is remembered when unset.
  std::function<void(std::int64_t)> remember_quick_ask_row;
  // Hands the icon extraction of application `pid` to the main thread, which stores the icon
  // with upsert_app_icon; no icon is captured when unset.
  std::function<void(std::string bundle_id, std::int64_t pid)> extract_app_icon;
};

// "{Month} {day}, {year} - {hour}:{minute}{AM|PM}" in local time ("%B %e, %Y - %l:%M%p" with
// English month names whatever the locale); "Recording {timestamp}" for a time outside the years
// 1 to 9999 or one the system cannot convert.
std::string recording_title(std::int64_t timestamp);

// The JSON text of a conversation: a compact array of {"question", "answer"} objects.
std::string conversation_json(std::span<const std::pair<std::string, std::string>> turns);

// Where a statement over `transcription_history` has each of the 13 entry columns, found by name.
struct EntryColumnMap {
  std::array<int, 13> at{};
};
std::expected<EntryColumnMap, Error> entry_columns(const core::sqlite::Statement& stmt);

// Reads the current row of a statement over `transcription_history` into an entry, by column name
// (the map, when given, found once for the statement).
std::expected<HistoryEntry, Error> read_history_entry(const core::sqlite::Statement& row);
std::expected<HistoryEntry, Error> read_history_entry(const core::sqlite::Statement& row, const EntryColumnMap& columns);
// Writes the current row as its entry's JSON object, straight from the columns without making
// the entry: the same text as json::encode of what read_history_entry reads, and the same errors.
std::expected<void, Error> write_history_entry(core::json::Writer& out, const core::sqlite::Statement& row,
                                               const EntryColumnMap& columns);

// The 13 columns of a HistoryEntry, for SELECT lists.
inline constexpr std::string_view kEntryColumns =
    "id, file_name, timestamp, saved, title, transcription_text, post_processed_text, post_process_prompt, "
    "is_agent, agent_response, app_bundle_id, app_name, kind";

class HistoryManager {
 public:
  // Opens <account folder>/history.db (created when missing) and brings its schema up to date;
  // the error is the database layer's display text.
  static std::expected<std::shared_ptr<HistoryManager>, std::string> create(const std::filesystem::path& account_folder,
                                                                            HistoryManagerDeps deps);

  const std::filesystem::path& db_path() const { return db_path_; }
  settings::SettingsAccess& settings() const { return *deps_.settings; }
  const core::Clock& clock() const { return *deps_.clock; }

  // A new connection to the file (read-write, busy timeout 5 s).
  std::expected<core::sqlite::Database, Error> connect() const;

  // Publishes the text in the runtime state, then stores the row and points the recovery slot at
  // it in one transaction; then icon, retention and "history-updated" as one background task
  // (spawn; their failures are only logged), so the call returns once the row is committed. On a
  // database failure nothing is stored, the text stays in the pending slot and no event is sent.
  std::expected<void, Error> save_dictation(const DictationRecord& dictation);

  // One "read-" row of kind "read_aloud"; then icon, retention and "history-updated".
  std::expected<void, Error> save_read_aloud(const std::string& text, const std::optional<TargetApp>& app);

  // Updates the meeting row named `meeting_id` (title, text, source; `saved` and the timestamp
  // stay) or inserts it; then "history-updated".
  std::expected<void, Error> upsert_by_file_name(const std::string& meeting_id, const std::string& title,
                                                 const std::string& source, std::int64_t started_at);
  // The same for many meetings at once (an import's batch): one transaction, then one
  // "history-updated"; on a failure nothing of the batch is stored and no event is sent.
  struct MeetingEntry {
    std::string meeting_id, title, source;
    std::int64_t started_at = 0;
  };
  std::expected<void, Error> upsert_meetings_by_file_name(std::span<const MeetingEntry> entries);
  // The rows of upsert_meetings_by_file_name written on `db` inside the caller's open transaction,
  // so that they commit with the meetings they name; no event (the caller sends
  // emit_history_updated() once its transaction is committed). Stops at the first failure.
  static std::expected<void, Error> write_meeting_entries(core::sqlite::Database& db,
                                                          std::span<const MeetingEntry> entries);

  // Stores the application's name and icon; a write without an icon keeps the stored one, and a
  // NULL name keeps the stored name.
  std::expected<void, Error> upsert_app_icon(const std::string& bundle_id, const std::optional<std::string>& name,
                                             const std::optional<std::string>& icon_data_url) const;
  // True when an icon is stored for `bundle_id`.
  std::expected<bool, Error> has_app_icon(const std::string& bundle_id) const;
  // Background task: unless an icon is stored already (a failed check counts as none), hands the
  // extraction to the main thread.
  void capture_app_icon(std::string bundle_id, std::int64_t pid);

  // Background task: appends the turn to conversation row `row_id`, or starts a conversation
  // when there is none. Failures are only logged.
  void save_quick_ask_turn(std::optional<std::int64_t> row_id, std::string question, std::string answer);
  // The same work on the calling thread.
  void append_quick_ask_turn(std::optional<std::int64_t> row_id, const std::string& question, const std::string& answer);

  // Inserts an "agent-" conversation row of one turn and runs retention (its error is returned,
  // without an event); then "history-updated". Returns the new row's id.
  std::expected<std::int64_t, Error> save_agent_conversation(const std::string& user_message,
                                                             const std::string& agent_response,
                                                             const std::optional<std::string>& agent_session);

  // The pending dictation while a write runs or after one failed; else the row the recovery
  // pointer names (or the newest local dictation); none when there is no dictation.
  std::expected<std::optional<RecoveryDictation>, Error> recovery_dictation() const;

  // The newest row on `db`. With `local_dictations_only`: only dictations (no conversations),
  // the row of the recovery pointer first; without it: the newest row of any kind.
  static std::expected<std::optional<HistoryEntry>, Error> latest_entry(core::sqlite::Database& db,
                                                                        bool local_dictations_only);
  // The newest row of kind "read_aloud".
  std::expected<std::optional<HistoryEntry>, Error> latest_of_kind() const;

  // Adds a row the interface received from sync, as given (its `id` is not used: the row gets a
  // new one, and no `synced_from`); the caller has checked it. No event, icon or retention work.
  std::expected<void, Error> insert_synced_entry(const HistoryEntry& entry) const;

  // Adds restored rows in one deferred transaction (begun even for an empty list), each tagged
  // with its `synced_from`; a `synced_from` already stored, or earlier in the list, adds nothing.
  // A failed statement or commit rolls every row back. After the commit, "history-updated" when
  // rows were added. Returns how many were added. The caller has filtered the entries.
  std::expected<std::uint32_t, Error> import_restored_entries(std::span<const RestoredHistoryEntry> entries) const;

  // Deletes the rows one statement each; stops at the first failure. Returns how many were handled.
  std::expected<std::size_t, Error> delete_rows(std::span<const std::int64_t> ids) const;

  // Retention by the stored settings: "never" returns at once without opening the database;
  // otherwise removable rows (unsaved, not read-aloud, not meeting, not restored) beyond the
  // history limit or older than the age limit are deleted. Returns how many rows were deleted.
  // Sends no event: the caller decides.
  std::expected<std::size_t, Error> cleanup_old_entries() const;

  // "history-updated" to the main window.
  void emit_history_updated() const;

  // The current time in Unix seconds, by the manager's clock.
  std::int64_t now_seconds() const;

  HistoryManager(std::filesystem::path db_path, HistoryManagerDeps deps);

 private:
  void store_icon_if_known(const std::optional<TargetApp>& app) const;
  void spawn(std::function<void()> task) const;

  std::filesystem::path db_path_;
  HistoryManagerDeps deps_;
  mutable std::mutex pending_mutex_;
  std::optional<PendingDictation> pending_;  // guarded by pending_mutex_
  // Idle for the manager's lifetime (see hold_log_index); never used from a thread.
  std::optional<core::sqlite::Database> log_index_hold_;
};

}  // namespace orvalo::managers::history
