#include "managers/history/page.h"

#include <sqlite3.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/expected.h"
#include "core/unicode.h"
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

constexpr std::string_view kContainsFunction = "orvalo_contains";

unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// `text` holds `word` (lower-case ASCII), ASCII letters of either case alike and every other byte
// as it is: what LIKE '%word%' finds, without a pattern to walk.
bool holds_ascii_folded(std::string_view text, std::string_view word) {
  if (word.empty()) return true;
  if (word.size() > text.size()) return false;
  const auto first = static_cast<unsigned char>(word[0]);
  const std::size_t last = text.size() - word.size();
  for (std::size_t i = 0; i <= last; ++i) {
    if (ascii_lower(static_cast<unsigned char>(text[i])) != first) continue;
    std::size_t j = 1;
    while (j < word.size() && ascii_lower(static_cast<unsigned char>(text[i + j])) == static_cast<unsigned char>(word[j])) ++j;
    if (j == word.size()) return true;
  }
  return false;
}

// orvalo_contains(word, field, ...): 1 when one of the fields holds the word as holds_ascii_folded
// finds it, else 0; a NULL field holds nothing.
void contains(sqlite3_context* context, int argc, sqlite3_value** values) {
  const auto* word = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
  const std::string_view w = word ? std::string_view(word, static_cast<std::size_t>(sqlite3_value_bytes(values[0])))
                                  : std::string_view();
  for (int i = 1; i < argc; ++i) {
    if (sqlite3_value_type(values[i]) == SQLITE_NULL) continue;
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[i]));
    if (text == nullptr) continue;
    if (holds_ascii_folded(std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(values[i]))), w))
      return sqlite3_result_int(context, 1);
  }
  sqlite3_result_int(context, 0);
}

std::expected<void, sqlite::Error> add_function(sqlite::Database& db, std::string_view name, int arguments,
                                                void (*body)(sqlite3_context*, int, sqlite3_value**)) {
  const int rc = sqlite3_create_function_v2(db.handle(), name.data(), arguments,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr, body,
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

bool any_ascii(const std::vector<std::string>& words) {
  for (const auto& w : words)
    if (is_ascii(w)) return true;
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

// The ids of the filtered list in its order. The text of the statement depends only on the kind
// and the number of words; the words themselves are parameters 1..n.
std::string ids_sql(const PageRequest& request) {
  std::string sql = fmt::format("SELECT id FROM transcription_history WHERE {}", kind_condition(request.kind));
  // One text per row, its fields apart on lines of their own (a word holds no line break),
  // lower-cased for a word beyond ASCII; a word of ASCII alone is looked for field by field in the
  // stored texts, folding ASCII letters as LIKE does (no text is made per row then).
  static constexpr std::string_view kFolded =
      "orvalo_fold(ifnull(transcription_text, '') || char(10) || ifnull(post_processed_text, '') || char(10) || "
      "ifnull(title, '') || char(10) || ifnull(app_name, '') || char(10) || ifnull(agent_response, '')) "
      "LIKE ?{0} ESCAPE '\\'";
  static constexpr std::string_view kFieldByField =
      "orvalo_contains(?{0}, transcription_text, post_processed_text, title, app_name, agent_response)";
  for (std::size_t i = 0; i < request.words.size(); ++i)
    sql += fmt::format(fmt::runtime(std::string(" AND ") + std::string(is_ascii(request.words[i]) ? kFieldByField : kFolded)),
                       i + 1);
  sql += " ORDER BY timestamp DESC, id DESC";
  return sql;
}

// Ends the read transaction whichever way the read ends.
struct ReadSnapshot {
  sqlite::Database& db;
  bool open = false;
  ~ReadSnapshot() {
    if (open) (void)db.exec("COMMIT");
  }
};

// The ids of the rows [offset, offset + limit) of a list without words and the count of the list:
// a plain count, and a sort of the ids that keeps offset + limit of them, rather than stepping
// every id of the list in order. The caller holds the read snapshot.
std::expected<std::vector<std::int64_t>, sqlite::Error> plain_page_ids(sqlite::Database& db, const PageRequest& request,
                                                                       HistoryEntriesPage& page) {
  const std::string_view condition = kind_condition(request.kind);
  const auto total = ORVALO_TRY(db.query_value<std::int64_t>(
      fmt::format("SELECT COUNT(*) FROM transcription_history WHERE {}", condition)));
  page.total = static_cast<std::uint32_t>(std::clamp<std::int64_t>(total, 0, UINT32_MAX));
  std::vector<std::int64_t> ids;
  if (request.offset >= static_cast<std::uint64_t>(std::max<std::int64_t>(total, 0))) return ids;
  auto stmt = ORVALO_TRY(db.prepare(fmt::format(
      "SELECT id FROM transcription_history WHERE {} ORDER BY timestamp DESC, id DESC LIMIT ?1 OFFSET ?2", condition)));
  // The offset is below the count here; the limit is bounded by the command.
  ORVALO_TRY_VOID(stmt.bind(1, static_cast<std::int64_t>(std::min<std::uint64_t>(request.limit, INT64_MAX))));
  ORVALO_TRY_VOID(stmt.bind(2, static_cast<std::int64_t>(request.offset)));
  while (ORVALO_TRY(stmt.step())) ids.push_back(ORVALO_TRY(stmt.get<std::int64_t>(0)));
  return ids;
}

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

std::expected<HistoryEntriesPage, sqlite::Error> read_history_page(sqlite::Database& db, const PageRequest& request) {
  if (any_beyond_ascii(request.words)) ORVALO_TRY_VOID(add_function(db, kFoldFunction, 1, &fold));
  if (any_ascii(request.words)) ORVALO_TRY_VOID(add_function(db, kContainsFunction, -1, &contains));
  ReadSnapshot snapshot{db};
  ORVALO_TRY_VOID(db.exec("BEGIN"));
  snapshot.open = true;

  HistoryEntriesPage page;
  page.offset = request.offset;
  std::vector<std::int64_t> wanted;
  if (request.words.empty()) {
    wanted = ORVALO_TRY(plain_page_ids(db, request, page));
  } else {
    // A search steps every match in order: the words decide the count only as each row is read.
    auto ids = ORVALO_TRY(db.prepare(ids_sql(request)));
    // (a word of ASCII is looked for as it is, lower-cased; a word beyond it is a LIKE pattern)
    for (std::size_t i = 0; i < request.words.size(); ++i) {
      const std::string& word = request.words[i];
      ORVALO_TRY_VOID(ids.bind(static_cast<int>(i + 1), is_ascii(word) ? core::unicode_lower(word) : contains_pattern(word)));
    }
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
