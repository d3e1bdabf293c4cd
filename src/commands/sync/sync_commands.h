// The row commands of history sync: the web interface reads the rows newer than a time, hands
// over one synced row, restores many rows in one transaction, and asks which rows were restored.
// The interface does all network and cipher work; these only move plain rows. Each body takes the
// history manager from the shared state ("historyManager"), opens its own connection and closes
// it before answering; a database failure answers SQLite's own message.
// Safe from any thread (the dispatcher runs them on the blocking pool).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "commands/history/history_commands.h"

namespace orvalo::commands {

// Byte limits of synced text fields.
inline constexpr std::size_t kSyncedTextMaxBytes = 100'000;
inline constexpr std::size_t kSyncedTitleMaxBytes = 1'000;
inline constexpr std::size_t kSyncedFromMaxBytes = 300;

// Every row with a timestamp above `since_timestamp`, newest first (any kind, restored rows too).
std::expected<std::vector<managers::history::HistoryEntry>, std::string> get_history_entries_since(
    std::int64_t since_timestamp, History history);

// The first failed check of a synced row ("Transcription text exceeds maximum length", "Title
// exceeds maximum length", "Invalid timestamp", "Post-processed text exceeds maximum length"),
// or nullopt.
std::optional<std::string> synced_entry_problem(const managers::history::HistoryEntry& entry);
// "dictation" and "read_aloud" stay; every other kind reads "dictation".
std::string normalised_sync_kind(const std::string& kind);
// Checks and inserts one synced row as a new row (every accepted call adds one); no event.
std::expected<void, std::string> insert_synced_history_entry(managers::history::HistoryEntry entry, History history);

// Whether a restored row passes the import's filter (kind, timestamp and byte limits).
bool restorable(const managers::history::RestoredHistoryEntry& entry);
// Imports the rows that pass the filter in one transaction; returns how many were added.
std::expected<std::uint32_t, std::string> import_restored_history(
    std::vector<managers::history::RestoredHistoryEntry> entries, History history);

// The ids of the rows that came in by import (SQLite's order).
std::expected<std::vector<std::int64_t>, std::string> get_restored_history_ids(History history);

void register_sync_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
