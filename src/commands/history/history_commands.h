// The history commands of the web interface: list, count, toggle saved, delete, clear, store a
// conversation, list the application icons, and change the two retention settings. Each body
// receives the history manager from the shared state ("historyManager"), opens its own connection
// on the active account's history.db and closes it before answering; errors are the database's
// text. Every change of the history list is announced with "history-updated" to "main".
// Safe from any thread (the dispatcher runs them on the blocking pool).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatch/dispatcher.h"
#include "core/json/usize.h"
#include "managers/history/manager.h"

namespace orvalo::commands {

template <>
inline constexpr std::string_view state_name<managers::history::HistoryManager> = "historyManager";

using History = State<managers::history::HistoryManager>;

// What paste_history_entry needs of the running application: puts a text where the cursor is in
// the window the user was in before Orvalo's (the dictation's paste path); the error in words.
struct HistoryPaste {
  std::function<std::expected<void, std::string>(const std::string& text)> paste;
};
template <>
inline constexpr std::string_view state_name<HistoryPaste> = "historyPaste";

inline constexpr std::string_view kPasteEntryMissing = "That dictation is no longer in the history.";
inline constexpr std::string_view kPasteEntryEmpty = "That dictation has no text to paste.";

// Every row, newest first.
std::expected<std::vector<managers::history::HistoryEntry>, std::string> get_history_entries(History history);
// The same list as the command answers it: JSON text written straight from the rows.
std::expected<core::json::Encoded<std::vector<managers::history::HistoryEntry>>, std::string> get_history_entries_json(
    History history);
// The most rows one page of get_history_entries_page holds, and the bounds of its search text.
inline constexpr std::uint64_t kMaxPageRows = 500;
inline constexpr std::size_t kMaxSearchBytes = 1000;
inline constexpr std::size_t kMaxSearchWords = 20;
// One page of the list: `limit` rows from `offset` (newest first, equal timestamps newest id
// first), only rows of `kind` when given ("dictation", "read_aloud", "meeting", "conversation")
// and holding every word of `query` (white space apart; case-insensitive; "%", "_" and quotes are
// plain characters), with the count of all rows the same filter matches. A limit outside 1 to
// kMaxPageRows, an unknown kind or an over-long search is refused in words and nothing is read.
std::expected<managers::history::HistoryEntriesPage, std::string> get_history_entries_page(
    core::json::Usize offset, core::json::Usize limit, std::optional<std::string> query,
    std::optional<std::string> kind, History history);
// Rows of kind "dictation" that are not conversations.
std::expected<std::uint32_t, std::string> count_dictations(History history);
std::expected<std::vector<managers::history::AppIconRecord>, std::string> list_app_icons(History history);
// Flips `saved`; "Query returned no rows" (and no event) for a missing id.
std::expected<void, std::string> toggle_history_entry_saved(std::int64_t id, History history);
// The entry's polished text (else its raw text) handed to `paste`; kPasteEntryMissing for an id
// not in the history, kPasteEntryEmpty when both texts are empty (nothing is pasted then).
std::expected<void, std::string> paste_history_entry(std::int64_t id, History history, State<HistoryPaste> paste);
// A missing row is not an error; the event goes out either way.
std::expected<void, std::string> delete_history_entry(std::int64_t id, History history);
// Deletes every row but the meeting rows, then VACUUM, then empties the write-ahead log (a failure
// there is only logged); returns how many rows went.
std::expected<std::uint32_t, std::string> clear_history(History history);
std::expected<std::int64_t, std::string> save_agent_conversation(std::string user_message, std::string agent_response,
                                                                 History history);
// "Invalid retention period: {}" for a name outside the five rules (nothing stored); else
// stores it and runs retention ("history-updated" when it removed rows).
std::expected<void, std::string> update_recording_retention_period(std::string period, History history);
std::expected<void, std::string> update_history_limit(core::json::Usize limit, History history);

// Stores `candidate` (not checked; an empty text too) as the database's history sync id unless one
// is stored, then answers the stored id. The two statements run in autocommit mode.
std::expected<std::string, std::string> claim_history_sync_id(std::string candidate, History history);
// The stored history sync id, or nullopt; never stores anything.
std::expected<std::optional<std::string>, std::string> get_history_sync_id(History history);

void register_history_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
