#include "managers/history/page.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <tuple>

#include "core/expected.h"
#include "core/unicode.h"
#include "managers/history/database.h"
#include "managers/history/manager.h"

namespace orvalo::managers::history {
namespace {

namespace sqlite = core::sqlite;

constexpr std::string_view kFoldFunction = "orvalo_fold";

// orvalo_fold(text): the text lower-cased as the search compares it; NULL stays NULL.
void fold(sqlite3_context* context, int, sqlite3_value** values) {
  if (sqlite3_value_type(values[0]) == SQLITE_NULL) return sqlite3_result_null(context);
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
  const int size = sqlite3_value_bytes(values[0]);
  if (text == nullptr) return sqlite3_result_null(context);
  std::string lower = core::unicode_lower(std::string_view(text, static_cast<std::size_t>(size)));
  sqlite3_result_text64(context, lower.data(), lower.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

std::expected<void, sqlite::Error> add_fold_function(sqlite::Database& db) {
  const int rc = sqlite3_create_function_v2(db.handle(), kFoldFunction.data(), 1,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr, &fold,
                                            nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(sqlite::Error{rc, sqlite3_errmsg(db.handle())});
  return {};
}

bool is_ascii(std::string_view word) {
  for (const unsigned char c : word)
    if (c >= 0x80) return false;
  return true;
}

bool any_beyond_ascii(const std::vector<std::string>& words) {
  for (const auto& w : words)
    if (!is_ascii(w)) return true;
  return false;
}

std::string_view kind_condition(PageKind kind) {
  switch (kind) {
    case PageKind::All: return "1";
    case PageKind::Dictation: return "kind = 'dictation' AND is_agent = 0";
    case PageKind::ReadAloud: return "kind = 'read_aloud'";
    case PageKind::Meeting: return "kind = 'meeting'";
    case PageKind::Conversation: return "is_agent = 1";
  }
  return "1";
}

// The trigram index's part of a search: text it surely holds in some field of every row the search
// finds, as full-text phrases ("a""b" for a"b), all required. The index folds case with SQLite's own
// table, which is not the search's, so only text both fold alike is asked for:
// - a word of ASCII alone, whole: LIKE matches it to ASCII text only, which the index folds as LIKE does;
// - in a word beyond ASCII, each run of ASCII after lower-casing, without "i" and "k": the only
//   letters beyond ASCII that lower-case into ASCII are the capital I with a dot (to "i" and a
//   combining dot, which the index keeps as it is) and the Kelvin sign (to "k");
// and only pieces of three characters or more (the index's unit). Control characters are never
// asked for. Empty when no word gives a piece: the search then reads every row.
std::string index_query(const std::vector<std::string>& words) {
  std::string query;
  const auto add = [&query](std::string_view piece) {
    if (piece.size() < 3) return;
    if (!query.empty()) query += " AND ";
    query += '"';
    for (const char c : piece) {
      if (c == '"') query += '"';
      query += c;
    }
    query += '"';
  };
  for (const auto& word : words) {
    const bool control = std::any_of(word.begin(), word.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    if (control) continue;
    if (is_ascii(word)) {
      add(word);
      continue;
    }
    const std::string lower = core::unicode_lower(word);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= lower.size(); ++i) {
      const auto c = i < lower.size() ? static_cast<unsigned char>(lower[i]) : 0x80;
      if (c >= 0x80 || c == 'i' || c == 'k') {
        add(std::string_view(lower).substr(start, i - start));
        start = i + 1;
      }
    }
  }
  return query;
}

// The ids of the filtered list in its order. The text of the statement depends only on the kind,
// the number of words and whether the index is asked; the words themselves are parameters 1..n,
// the index's query n + 1.
std::string ids_sql(const PageRequest& request, bool indexed) {
  // A search reads the rows in the file's order and sorts the few it finds: walking the list's index
  // instead would look every row up apart (a search that finds one row of 100,000 took some 12 %
  // longer that way). With the trigram index it reads only the rows the index names, by id; the
  // conditions below then decide, so the rows found are those of the full read.
  std::string sql = fmt::format("SELECT id FROM transcription_history{} WHERE {}",
                                request.words.empty() ? "" : " NOT INDEXED", kind_condition(request.kind));
  if (indexed)
    sql += fmt::format(" AND id IN (SELECT rowid FROM {0} WHERE {0} MATCH ?{1})", kHistoryTextIndex,
                       request.words.size() + 1);
  // One text per row, its fields apart on lines of their own (a word holds no line break),
  // lower-cased for a word beyond ASCII; a word of ASCII alone is matched field by field on the
  // stored texts, LIKE folding ASCII letters itself (no text is made per row then).
  static constexpr std::string_view kFolded =
      "orvalo_fold(ifnull(transcription_text, '') || char(10) || ifnull(post_processed_text, '') || char(10) || "
      "ifnull(title, '') || char(10) || ifnull(app_name, '') || char(10) || ifnull(agent_response, '')) "
      "LIKE ?{0} ESCAPE '\\'";
  static constexpr std::string_view kFieldByField =
      "(transcription_text LIKE ?{0} ESCAPE '\\' OR post_processed_text LIKE ?{0} ESCAPE '\\' OR "
      "title LIKE ?{0} ESCAPE '\\' OR app_name LIKE ?{0} ESCAPE '\\' OR agent_response LIKE ?{0} ESCAPE '\\')";
  for (std::size_t i = 0; i < request.words.size(); ++i)
    sql += fmt::format(fmt::runtime(std::string(" AND ") + std::string(is_ascii(request.words[i]) ? kFieldByField : kFolded)),
                       i + 1);
  sql += " ORDER BY timestamp DESC, id DESC";
  return sql;
}

bool has_digit(std::string_view word) {
  return std::any_of(word.begin(), word.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// The same search with its words in the order a row is best tested in: a row is dropped at its
// first word missing, and most rows hold a common word ("about", "the") but not a rare one, so
// words are tried cheap and likely rare first: words of ASCII alone (no lower-cased copy of the
// row), those with a digit, then the longer. The rows found are the same in any order.
PageRequest likely_rarest_first(PageRequest request) {
  std::stable_sort(request.words.begin(), request.words.end(), [](const std::string& a, const std::string& b) {
    const auto rank = [](const std::string& w) { return std::tuple(!is_ascii(w), !has_digit(w)); };
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    return a.size() > b.size();
  });
  return request;
}

// Ends the read transaction whichever way the read ends.
struct ReadSnapshot {
  sqlite::Database& db;
  bool open = false;
  ~ReadSnapshot() {
    if (open) (void)db.exec("COMMIT");
  }
};

}  // namespace

std::string contains_pattern(std::string_view word) {
  const std::string lower = core::unicode_lower(word);
  std::string out = "%";
  out.reserve(lower.size() + 2);
  for (char c : lower) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

std::expected<HistoryEntriesPage, sqlite::Error> read_history_page(sqlite::Database& db, const PageRequest& asked) {
  if (any_beyond_ascii(asked.words)) ORVALO_TRY_VOID(add_fold_function(db));
  const PageRequest request = likely_rarest_first(asked);
  ReadSnapshot snapshot{db};
  ORVALO_TRY_VOID(db.exec("BEGIN"));
  snapshot.open = true;

  HistoryEntriesPage page;
  page.offset = request.offset;
  std::vector<std::int64_t> wanted;
  if (request.words.empty()) {
    // No search: the count, then the page's ids alone; for every kind together both come from the
    // list's index and no row is visited but the page's (one kind reads each row's kind).
    const std::int64_t total = ORVALO_TRY(db.query_value<std::int64_t>(
        fmt::format("SELECT COUNT(*) FROM transcription_history WHERE {}", kind_condition(request.kind))));
    page.total = static_cast<std::uint32_t>(std::clamp<std::int64_t>(total, 0, UINT32_MAX));
    if (request.offset < static_cast<std::uint64_t>(std::max<std::int64_t>(total, 0))) {
      auto ids = ORVALO_TRY(db.prepare(ids_sql(request, false) + " LIMIT ?1 OFFSET ?2"));
      ORVALO_TRY_VOID(ids.bind(1, static_cast<std::int64_t>(std::min<std::uint64_t>(request.limit, INT64_MAX))));
      ORVALO_TRY_VOID(ids.bind(2, static_cast<std::int64_t>(request.offset)));
      while (ORVALO_TRY(ids.step())) wanted.push_back(ORVALO_TRY(ids.get<std::int64_t>(0)));
    }
  } else {
    // A search: one pass over the matching rows in order counts them and picks the page's.
    const std::string query = index_query(request.words);
    auto ids = ORVALO_TRY(db.prepare(ids_sql(request, !query.empty())));
    for (std::size_t i = 0; i < request.words.size(); ++i)
      ORVALO_TRY_VOID(ids.bind(static_cast<int>(i + 1), contains_pattern(request.words[i])));
    if (!query.empty()) ORVALO_TRY_VOID(ids.bind(static_cast<int>(request.words.size() + 1), query));
    std::uint64_t at = 0;
    while (ORVALO_TRY(ids.step())) {
      if (at >= request.offset && at - request.offset < request.limit) wanted.push_back(ORVALO_TRY(ids.get<std::int64_t>(0)));
      ++at;
    }
    page.total = static_cast<std::uint32_t>(std::min<std::uint64_t>(at, UINT32_MAX));
  }

  static const std::string row_sql = fmt::format("SELECT {} FROM transcription_history WHERE id = ?1", kEntryColumns);
  auto row = ORVALO_TRY(db.prepare(row_sql));
  const auto columns = ORVALO_TRY(entry_columns(row));
  page.entries.reserve(wanted.size());
  for (const std::int64_t id : wanted) {
    row.reset();
    ORVALO_TRY_VOID(row.bind(1, id));
    if (ORVALO_TRY(row.step())) page.entries.push_back(ORVALO_TRY(read_history_entry(row, columns)));
  }
  return page;
}

}  // namespace orvalo::managers::history
