/*
 * Serves the history commands from SQLite. Most bodies open their own connection through the
 * shared HistoryManager inside a lambda that fails with sqlite::Error, and as_text turns that
 * error into the text the caller gets. Toggling, deleting and clearing announce the change only
 * after the database work has succeeded, so a listener that reloads finds the new state. The two
 * settings commands store the setting first and apply retention second, because cleanup must work
 * under the rule that was really kept.
 */
#include "commands/history/history_commands.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/expected.h"
#include "core/unicode.h"
#include "managers/history/database.h"
#include "managers/history/page.h"
#include "logging/log.h"
#include "settings/settings_store.h"

namespace orvalo::commands {
namespace {

namespace sqlite = core::sqlite;
using managers::history::AppIconRecord;
using managers::history::HistoryEntry;
using managers::history::kLogTarget;
using settings::RecordingRetentionPeriod;

std::string text_of(const sqlite::Error& e) { return e.message; }

// Runs `body` (which returns std::expected<T, sqlite::Error>) and turns its error into its text.
template <typename F>
auto as_text(F&& body) -> std::expected<typename std::invoke_result_t<F>::value_type, std::string> {
  auto result = body();
  if (!result) return std::unexpected(text_of(result.error()));
  // A void result has no value to move out, so success is answered with an empty result; any other
  // value is moved, which spares a copy of a long list.
  if constexpr (std::is_void_v<typename std::invoke_result_t<F>::value_type>) return {};
  else return std::move(*result);
}

// The period names the interface may send, matched exactly and with case: "days3" is found,
// "Days3" is not. A new period needs a row here, or update_recording_retention_period refuses it.
constexpr std::array<std::pair<std::string_view, RecordingRetentionPeriod>, 5> kPeriods = {{
    {"never", RecordingRetentionPeriod::Never},
    {"preserve_limit", RecordingRetentionPeriod::PreserveLimit},
    {"days3", RecordingRetentionPeriod::Days3},
    {"weeks2", RecordingRetentionPeriod::Weeks2},
    {"months3", RecordingRetentionPeriod::Months3},
}};

// Retention after a settings change; rows it removed change the list, so the interface hears of it.
std::expected<void, std::string> run_retention(const managers::history::HistoryManager& history) {
  // Runs after the setting is stored, so an error from here leaves the new setting in place.
  auto removed = history.cleanup_old_entries();
  if (!removed) return std::unexpected(text_of(removed.error()));
  if (*removed > 0) history.emit_history_updated();
  return {};
}

// A settings change the store did not keep: logged, and answered with the same text.
std::unexpected<std::string> failed_save(std::string_view error) {
  std::string text = settings::persist_failure_text(error);
  logging::error(kLogTarget, "{}", text);
  return std::unexpected(std::move(text));
}

}  // namespace

// Loads the whole table, newest first, as typed entries. The bound command uses the JSON variant
// below; a change to the query or its order belongs in both.
std::expected<std::vector<HistoryEntry>, std::string> get_history_entries(History history) {
  return as_text([&]() -> std::expected<std::vector<HistoryEntry>, sqlite::Error> {
    static const std::string sql = fmt::format("SELECT {} FROM transcription_history ORDER BY timestamp DESC",
                                               managers::history::kEntryColumns);
    auto db = ORVALO_TRY(history->connect());
    auto stmt = ORVALO_TRY(db.prepare(sql));
    // The columns are worked out once for the statement and reused for each row of the loop.
    const auto columns = ORVALO_TRY(managers::history::entry_columns(stmt));
    std::vector<HistoryEntry> entries;
    while (ORVALO_TRY(stmt.step())) entries.push_back(ORVALO_TRY(managers::history::read_history_entry(stmt, columns)));
    return entries;
  });
}

// Writes each row into the JSON text as it is stepped, so the full list of entries is never held
// in memory beside its encoded form. An error halfway drops the partial array with the writer, and
// the caller gets just the error text.
std::expected<core::json::Encoded<std::vector<HistoryEntry>>, std::string> get_history_entries_json(History history) {
  return as_text([&]() -> std::expected<core::json::Encoded<std::vector<HistoryEntry>>, sqlite::Error> {
    static const std::string sql = fmt::format("SELECT {} FROM transcription_history ORDER BY timestamp DESC",
                                               managers::history::kEntryColumns);
    auto db = ORVALO_TRY(history->connect());
    auto stmt = ORVALO_TRY(db.prepare(sql));
    const auto columns = ORVALO_TRY(managers::history::entry_columns(stmt));
    core::json::Writer out;
    out.begin_array();
    while (ORVALO_TRY(stmt.step())) ORVALO_TRY_VOID(managers::history::write_history_entry(out, stmt, columns));
    out.end_array();
    return core::json::Encoded<std::vector<HistoryEntry>>{out.take()};
  });
}

// Checks the whole request before opening the database, so a bad limit, kind or search costs no
// connection. The conditions gathered in `request` are then applied by read_history_page.
std::expected<managers::history::HistoryEntriesPage, std::string> get_history_entries_page(
    core::json::Usize offset, core::json::Usize limit, std::optional<std::string> query,
    std::optional<std::string> kind, History history) {
  using managers::history::PageKind;
  managers::history::PageRequest request{.offset = offset.value, .limit = limit.value};
  // The upper bound keeps one call from asking for the whole table; 0 is refused and not read as
  // "no limit".
  if (limit.value == 0 || limit.value > kMaxPageRows)
    return std::unexpected(fmt::format("A page of history holds 1 to {} rows, not {}.", kMaxPageRows, limit.value));
  // Without a kind the request keeps its default; an unknown name is an error, so a misspelt
  // filter cannot pass for an unfiltered page.
  if (kind) {
    static constexpr std::array<std::pair<std::string_view, PageKind>, 4> kKinds = {{
        {"dictation", PageKind::Dictation},
        {"read_aloud", PageKind::ReadAloud},
        {"meeting", PageKind::Meeting},
        {"conversation", PageKind::Conversation},
    }};
    const auto* found = std::find_if(kKinds.begin(), kKinds.end(), [&](const auto& k) { return k.first == *kind; });
    if (found == kKinds.end())
      return std::unexpected(std::string(
          "That is not a kind of history row: the kinds are dictation, read_aloud, meeting and conversation."));
    request.kind = found->second;
  }
  if (query) {
    // Length is tested before the split, which bounds the work of splitting; the number of words
    // is tested after it.
    if (query->size() > kMaxSearchBytes)
      return std::unexpected(fmt::format("A history search is at most {} characters long.", kMaxSearchBytes));
    for (const auto word : core::unicode_split(*query)) request.words.emplace_back(word);
    if (request.words.size() > kMaxSearchWords)
      return std::unexpected(fmt::format("A history search holds at most {} words.", kMaxSearchWords));
  }
  return as_text([&]() -> std::expected<managers::history::HistoryEntriesPage, sqlite::Error> {
    auto db = ORVALO_TRY(history->connect());
    return managers::history::read_history_page(db, request);
  });
}

std::expected<std::uint32_t, std::string> count_dictations(History history) {
  return as_text([&]() -> std::expected<std::uint32_t, sqlite::Error> {
    auto db = ORVALO_TRY(history->connect());
    // A row whose kind is NULL is not counted, since in SQL NULL = 'dictation' is not true.
    auto n = ORVALO_TRY(db.query_value<std::int64_t>(
        "SELECT COUNT(*) FROM transcription_history WHERE kind = 'dictation' AND is_agent = 0"));
    return static_cast<std::uint32_t>(n);
  });
}

std::expected<std::vector<AppIconRecord>, std::string> list_app_icons(History history) {
  return as_text([&]() -> std::expected<std::vector<AppIconRecord>, sqlite::Error> {
    auto db = ORVALO_TRY(history->connect());
    auto stmt = ORVALO_TRY(db.prepare("SELECT bundle_id, app_name, icon_data_url FROM app_icons"));
    std::vector<AppIconRecord> icons;
    while (ORVALO_TRY(stmt.step())) {
      // The name and the icon are read as optional because either may be NULL; the bundle id is
      // read as a plain string.
      icons.push_back({ORVALO_TRY(stmt.get<std::string>(0)), ORVALO_TRY(stmt.get<std::optional<std::string>>(1)),
                       ORVALO_TRY(stmt.get<std::optional<std::string>>(2))});
    }
    return icons;
  });
}

// Reads the flag, writes its opposite and hands the new value out for the log line. The event is
// sent only when both statements succeeded.
std::expected<void, std::string> toggle_history_entry_saved(std::int64_t id, History history) {
  auto toggled = as_text([&]() -> std::expected<bool, sqlite::Error> {
    auto db = ORVALO_TRY(history->connect());
    const bool saved = ORVALO_TRY(db.query_value<bool>("SELECT saved FROM transcription_history WHERE id = ?1", id));
    ORVALO_TRY(db.execute("UPDATE transcription_history SET saved = ?1 WHERE id = ?2", !saved, id));
    return !saved;
  });
  if (!toggled) return std::unexpected(toggled.error());
  logging::debug(kLogTarget, "Toggled saved status for entry {}: {}", id, *toggled);
  history->emit_history_updated();
  return {};
}

// Keeps two failures apart: no row with this id gives an empty optional and kPasteEntryMissing,
// while a row without usable text gives an empty string and kPasteEntryEmpty. Nothing is pasted in
// either case.
std::expected<void, std::string> paste_history_entry(std::int64_t id, History history, State<HistoryPaste> paste) {
  auto texts = as_text([&]() -> std::expected<std::optional<std::string>, sqlite::Error> {
    auto db = ORVALO_TRY(history->connect());
    auto stmt = ORVALO_TRY(db.prepare(
        "SELECT transcription_text, post_processed_text FROM transcription_history WHERE id = ?1"));
    ORVALO_TRY(stmt.bind(1, id));
    if (!ORVALO_TRY(stmt.step())) return std::optional<std::string>();
    const auto raw = ORVALO_TRY(stmt.get<std::optional<std::string>>(0));
    const auto polished = ORVALO_TRY(stmt.get<std::optional<std::string>>(1));
    // The polished text wins unless it is NULL or empty: raw "helo" with polished "Hello" gives
    // "Hello", with polished "" it gives "helo". When both are NULL the result is "".
    return std::optional<std::string>(polished && !polished->empty() ? *polished : raw.value_or(""));
  });
  if (!texts) return std::unexpected(texts.error());
  if (!*texts) return std::unexpected(std::string(kPasteEntryMissing));
  if ((*texts)->empty()) return std::unexpected(std::string(kPasteEntryEmpty));
  // Logs the id and the size only, which keeps the user's words out of the log.
  logging::info(kLogTarget, "Pasting history entry {} again ({} bytes)", id, (*texts)->size());
  return paste->paste(**texts);
}

// Deletes by id alone, so a saved row or a meeting goes too. An id that matches no row is no
// error: nothing is deleted and the event is still sent.
std::expected<void, std::string> delete_history_entry(std::int64_t id, History history) {
  auto deleted = as_text([&]() -> std::expected<void, sqlite::Error> {
    auto db = ORVALO_TRY(history->connect());
    ORVALO_TRY(db.execute("DELETE FROM transcription_history WHERE id = ?1", id));
    return {};
  });
  if (!deleted) return deleted;
  logging::debug(kLogTarget, "Deleted history entry with id: {}", id);
  history->emit_history_updated();
  return {};
}

std::expected<std::uint32_t, std::string> clear_history(History history) {
  auto cleared = as_text([&]() -> std::expected<std::uint32_t, sqlite::Error> {
    auto db = ORVALO_TRY(history->connect());
    // The NULL test is needed: NULL != 'meeting' is not true in SQL, so rows without a kind would
    // stay behind. Meetings are kept; the saved flag does not protect a row here.
    const int n = ORVALO_TRY(db.execute("DELETE FROM transcription_history WHERE kind IS NULL OR kind != 'meeting'"));
    // Deleted rows can leave their text in free pages of the file; VACUUM rebuilds the file
    // without them. Its failure is only logged, because the delete itself has already taken
    // effect.
    if (auto vacuumed = db.exec("VACUUM"); !vacuumed)
      logging::debug(kLogTarget, "history: VACUUM after delete-all failed (rows are gone): {}", vacuumed.error().message);
    return static_cast<std::uint32_t>(n);
  });
  // The connection was local to the lambda and is out of scope by now, so the log is emptied
  // without this command still holding it.
  if (!cleared) return cleared;
  logging::debug(kLogTarget, "Deleted all {} history entries", *cleared);
  // The texts are gone from the file; the log beside it still holds them until it is emptied.
  if (auto emptied = managers::history::truncate_log(history->db_path()); !emptied)
    logging::warn(kLogTarget, "history: the log still holds cleared entries until the next checkpoint: {}",
                  emptied.error().message);
  // Sent even when the log could not be emptied or no row matched.
  history->emit_history_updated();
  return cleared;
}

std::expected<std::int64_t, std::string> save_agent_conversation(std::string user_message, std::string agent_response,
                                                                 History history) {
  return as_text([&] { return history->save_agent_conversation(user_message, agent_response, std::nullopt); });
}

std::expected<void, std::string> update_recording_retention_period(std::string period, History history) {
  const auto* rule = std::find_if(kPeriods.begin(), kPeriods.end(), [&](const auto& p) { return p.first == period; });
  // Refused before anything is stored, so an unknown name leaves the setting and the rows
  // untouched.
  if (rule == kPeriods.end()) return std::unexpected(fmt::format("Invalid retention period: {}", period));
  const auto retention = rule->second;
  auto saved = history->settings().update_settings(
      [retention](settings::AppSettings& s) { s.recording_retention_period = retention; });
  if (!saved) return failed_save(saved.error());
  return run_retention(*history);
}

std::expected<void, std::string> update_history_limit(core::json::Usize limit, History history) {
  // The limit is stored as given, 0 included, with no range check here.
  auto saved = history->settings().update_settings([&limit](settings::AppSettings& s) { s.history_limit = limit.value; });
  if (!saved) return failed_save(saved.error());  // nothing is trimmed under a limit that was not kept
  return run_retention(*history);
}

// The first candidate wins: if "A" is stored and a later call offers "B", the insert is ignored
// and "A" is returned. This relies on `key` being unique in sync_meta.
std::expected<std::string, std::string> claim_history_sync_id(std::string candidate, History history) {
  return as_text([&]() -> std::expected<std::string, sqlite::Error> {
    auto db = ORVALO_TRY(history->connect());
    ORVALO_TRY(db.execute("INSERT OR IGNORE INTO sync_meta (key, value) VALUES ('history_sync_id', ?1)", candidate));
    // Reads the stored value back instead of returning the candidate, so each caller ends up with
    // the same id.
    return db.query_value<std::string>("SELECT value FROM sync_meta WHERE key = 'history_sync_id'");
  });
}

// Only looks: an id not yet claimed gives an empty optional, and none is created.
std::expected<std::optional<std::string>, std::string> get_history_sync_id(History history) {
  return as_text([&]() -> std::expected<std::optional<std::string>, sqlite::Error> {
    auto db = ORVALO_TRY(history->connect());
    auto stmt = ORVALO_TRY(db.prepare("SELECT value FROM sync_meta WHERE key = 'history_sync_id'"));
    if (!ORVALO_TRY(stmt.step())) return std::optional<std::string>();
    return ORVALO_TRY(stmt.get<std::string>(0));
  });
}

void register_history_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::claim_history_sync_id>(&claim_history_sync_id);
  bodies.bind<CommandId::get_history_sync_id>(&get_history_sync_id);
  // Bound to the JSON variant, not to the function that shares the command's name.
  bodies.bind<CommandId::get_history_entries>(&get_history_entries_json);
  bodies.bind<CommandId::get_history_entries_page>(&get_history_entries_page);
  bodies.bind<CommandId::count_dictations>(&count_dictations);
  bodies.bind<CommandId::list_app_icons>(&list_app_icons);
  bodies.bind<CommandId::toggle_history_entry_saved>(&toggle_history_entry_saved);
  bodies.bind<CommandId::delete_history_entry>(&delete_history_entry);
  bodies.bind<CommandId::paste_history_entry>(&paste_history_entry);
  bodies.bind<CommandId::clear_history>(&clear_history);
  bodies.bind<CommandId::save_agent_conversation>(&save_agent_conversation);
  bodies.bind<CommandId::update_recording_retention_period>(&update_recording_retention_period);
  bodies.bind<CommandId::update_history_limit>(&update_history_limit);
}

}  // namespace orvalo::commands
