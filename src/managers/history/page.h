// Reading the history list a page at a time: newest first (equal timestamps by id, newest
// first), optionally only one kind of row and only rows holding every word of a search. The
// search looks in a row's text, polished text, title, application name and answer, without
// case: a word beyond ASCII after full Unicode lower-casing of both sides, a word of ASCII alone
// with LIKE's own folding of ASCII letters. Its words are bound as parameters with LIKE's
// wildcards escaped, so "%", "_" and quotes match themselves.
//
//   auto db = ORVALO_TRY(history.connect());
//   auto page = ORVALO_TRY(read_history_page(db, {.offset = 200, .limit = 100, .words = {"meeting"}}));
//
// Pure reading; the connection is the caller's (one thread).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/sqlite.h"
#include "managers/history/types.h"

namespace orvalo::managers::history {

enum class PageKind {
  All,
  Dictation,     // a dictation that is not a conversation
  ReadAloud,
  Meeting,
  Conversation,  // a Quick Ask conversation (is_agent)
};

struct PageRequest {
  std::uint64_t offset = 0;
  std::uint64_t limit = 100;
  PageKind kind = PageKind::All;
  std::vector<std::string> words;  // each must appear; compared after lower-casing
};

// The rows [offset, offset + limit) of the filtered list and the count of all its rows; an offset
// past the end gives no rows and the count. Both are read in one snapshot of the file. Without a
// search the count and the page come from the list's index (`idx_history_newest`), so a page
// costs its own rows and not the length of the history; a search visits the rows the trigram
// index (`kHistoryTextIndex`) names for its words of three characters or more, every row when it
// has none, and finds exactly the rows a visit of every row would.
std::expected<HistoryEntriesPage, core::sqlite::Error> read_history_page(core::sqlite::Database& db,
                                                                         const PageRequest& request);

// `word` lower-cased, with LIKE's escape character, "%" and "_" escaped, between two "%".
std::string contains_pattern(std::string_view word);

}  // namespace orvalo::managers::history
