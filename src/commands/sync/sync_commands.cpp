/*
 * Reads history rows out for syncing and checks rows before they go in. The two readers run their
 * own SELECT on a fresh connection inside a lambda that fails with sqlite::Error, and the outer
 * function then keeps only the message text. The two writers hand checked rows to the history
 * manager. A single synced row that breaks a limit is refused with a reason, while a restored
 * batch drops its bad rows without naming them and imports the rest.
 */
#include "commands/sync/sync_commands.h"

#include <algorithm>
#include <utility>

#include "core/expected.h"

namespace orvalo::commands {
namespace {

namespace sqlite = core::sqlite;
using managers::history::HistoryEntry;
using managers::history::RestoredHistoryEntry;

// Synced and restored rows are tested against the same two kinds but differ on a miss:
// normalised_sync_kind falls back to "dictation", restorable rejects the row.
bool known_kind(const std::string& kind) { return kind == "dictation" || kind == "read_aloud"; }

// Absent text passes. Present text is measured in bytes, not characters: with a limit of 100,000,
// a text of 50,000 two-byte letters just fits and one more letter fails.
bool within(const std::optional<std::string>& text, std::size_t limit) { return !text || text->size() <= limit; }

}  // namespace

std::expected<std::vector<HistoryEntry>, std::string> get_history_entries_since(std::int64_t since_timestamp,
                                                                                History history) {
  auto read = [&]() -> std::expected<std::vector<HistoryEntry>, sqlite::Error> {
    auto db = ORVALO_TRY(history->connect());
    // The comparison is strict, so a row stamped exactly since_timestamp is left out: asking since
    // 500 returns 501 but not 500.
    auto stmt = ORVALO_TRY(db.prepare(
        "SELECT id, file_name, timestamp, saved, title, transcription_text, post_processed_text, post_process_prompt, "
        "is_agent, agent_response, app_bundle_id, app_name, kind FROM transcription_history WHERE timestamp > ?1 "
        "ORDER BY timestamp DESC"));
    ORVALO_TRY_VOID(stmt.bind(1, since_timestamp));
    // The columns are resolved once, before the first step, and reused for each row.
    const auto columns = ORVALO_TRY(managers::history::entry_columns(stmt));
    std::vector<HistoryEntry> entries;
    while (ORVALO_TRY(stmt.step())) entries.push_back(ORVALO_TRY(managers::history::read_history_entry(stmt, columns)));
    return entries;
  };
  auto entries = read();
  if (!entries) return std::unexpected(std::move(entries).error().message);
  return std::move(*entries);
}

std::optional<std::string> synced_entry_problem(const HistoryEntry& e) {
  if (e.transcription_text.size() > kSyncedTextMaxBytes) return "Transcription text exceeds maximum length";
  if (e.title.size() > kSyncedTitleMaxBytes) return "Title exceeds maximum length";
  if (e.timestamp < 1) return "Invalid timestamp";
  if (!within(e.post_processed_text, kSyncedTextMaxBytes)) return "Post-processed text exceeds maximum length";
  return std::nullopt;
}

std::string normalised_sync_kind(const std::string& kind) { return known_kind(kind) ? kind : "dictation"; }

std::expected<void, std::string> insert_synced_history_entry(HistoryEntry entry, History history) {
  if (auto problem = synced_entry_problem(entry)) return std::unexpected(std::move(*problem));
  // An unknown kind is no error on this path: a row of kind "note" is stored as "dictation". The
  // change is made on the by-value copy, after the checks have passed.
  entry.kind = normalised_sync_kind(entry.kind);
  auto inserted = history->insert_synced_entry(entry);
  if (!inserted) return std::unexpected(std::move(inserted).error().message);
  return {};
}

bool restorable(const RestoredHistoryEntry& e) {
  return known_kind(e.kind) && e.timestamp >= 1 && e.title.size() <= kSyncedTitleMaxBytes &&
         e.synced_from.size() <= kSyncedFromMaxBytes && e.transcription_text.size() <= kSyncedTextMaxBytes &&
         within(e.post_processed_text, kSyncedTextMaxBytes) && within(e.agent_response, kSyncedTextMaxBytes);
}

std::expected<std::uint32_t, std::string> import_restored_history(std::vector<RestoredHistoryEntry> entries,
                                                                  History history) {
  // Filtering happens before the manager sees the list, so one bad row cannot fail the batch. Of
  // 10 rows with 2 over a limit, 8 are handed on, and the caller can notice the loss only from the
  // count.
  std::erase_if(entries, [](const RestoredHistoryEntry& e) { return !restorable(e); });
  auto imported = history->import_restored_entries(entries);
  if (!imported) return std::unexpected(std::move(imported).error().message);
  return *imported;
}

std::expected<std::vector<std::int64_t>, std::string> get_restored_history_ids(History history) {
  auto read = [&]() -> std::expected<std::vector<std::int64_t>, sqlite::Error> {
    auto db = ORVALO_TRY(history->connect());
    // A non-NULL synced_from is what marks a restored row, so an empty string there still counts
    // as restored.
    auto stmt = ORVALO_TRY(db.prepare("SELECT id FROM transcription_history WHERE synced_from IS NOT NULL"));
    std::vector<std::int64_t> ids;
    while (ORVALO_TRY(stmt.step())) ids.push_back(ORVALO_TRY(stmt.get<std::int64_t>(0)));
    return ids;
  };
  auto ids = read();
  if (!ids) return std::unexpected(std::move(ids).error().message);
  return std::move(*ids);
}

void register_sync_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::get_history_entries_since>(&get_history_entries_since);
  bodies.bind<CommandId::insert_synced_history_entry>(&insert_synced_history_entry);
  bodies.bind<CommandId::import_restored_history>(&import_restored_history);
  bodies.bind<CommandId::get_restored_history_ids>(&get_restored_history_ids);
}

}  // namespace orvalo::commands
