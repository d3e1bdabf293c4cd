#include "managers/meeting/saved_rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include "core/expected.h"
#include "core/strings.h"

namespace orvalo::managers::meeting {

namespace json = ::orvalo::core::json;
namespace sqlite = ::orvalo::core::sqlite;

ORVALO_RECORD(Snapshot, "",
              ORVALO_FIELD(binned_at_ms),
              ORVALO_FIELD(meeting),
              ORVALO_FIELD(segments));

namespace {

// The first key of a snapshot alone.
struct SnapshotAge {
  std::int64_t binned_at_ms = 0;
};
ORVALO_RECORD(SnapshotAge, "", ORVALO_FIELD(binned_at_ms));

// Reads column `i` of the current row with its storage class.
SavedValue column_value(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: return {sqlite3_column_int64(stmt, i)};
    case SQLITE_FLOAT: return {sqlite3_column_double(stmt, i)};
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return {std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)))};
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
      const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
      return {bytes ? SavedValue::Blob(bytes, bytes + n) : SavedValue::Blob{}};
    }
    default: return {};
  }
}

std::expected<void, sqlite::Error> bind_value(sqlite::Statement& stmt, int index, const SavedValue& v) {
  return std::visit(
      [&](const auto& x) -> std::expected<void, sqlite::Error> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return stmt.bind(index, sqlite::null);
        else if constexpr (std::is_same_v<T, SavedValue::Blob>) return stmt.bind(index, std::span<const std::uint8_t>(x));
        else return stmt.bind(index, x);
      },
      v.value);
}

// "\"na\"\"me\"": a column name as an SQL identifier.
void append_quoted(std::string& sql, std::string_view name) {
  sql += '"';
  for (char c : name) {
    if (c == '"') sql += '"';
    sql += c;
  }
  sql += '"';
}

// Inserts saved rows into one table, preparing the statement again only when the set of kept
// columns changes (the segments of one snapshot share it).
class RowInserter {
 public:
  RowInserter(sqlite::Database& db, SavedTable table, const std::vector<std::string>& columns)
      : db_(db), table_(table), columns_(columns) {}

  std::expected<void, std::string> insert(const SavedRow& row) {
    kept_.clear();
    for (std::size_t i = 0; i < row.size(); ++i)
      if (std::find(columns_.begin(), columns_.end(), row[i].first) != columns_.end()) kept_.push_back(i);
    if (kept_.empty())
      return std::unexpected("a saved " + std::string(table_name(table_)) + " row has no columns the table still has");
    std::string sql = "INSERT INTO " + std::string(table_name(table_)) + " (";
    for (std::size_t k = 0; k < kept_.size(); ++k) {
      if (k) sql += ", ";
      append_quoted(sql, row[kept_[k]].first);
    }
    sql += ") VALUES (";
    for (std::size_t k = 0; k < kept_.size(); ++k) {
      if (k) sql += ", ";
      sql += '?';
      sql += std::to_string(k + 1);
    }
    sql += ')';
    if (!stmt_ || sql != sql_) {
      auto prepared = db_.prepare(sql);
      if (!prepared) return std::unexpected(prepared.error().message);
      stmt_.emplace(std::move(*prepared));
      sql_ = std::move(sql);
    } else {
      stmt_->reset();
      stmt_->clear_bindings();
    }
    for (std::size_t k = 0; k < kept_.size(); ++k) {
      if (auto bound = bind_value(*stmt_, static_cast<int>(k + 1), row[kept_[k]].second); !bound)
        return std::unexpected(bound.error().message);
    }
    if (auto ran = stmt_->run(); !ran) return std::unexpected(ran.error().message);
    return {};
  }

 private:
  sqlite::Database& db_;
  SavedTable table_;
  const std::vector<std::string>& columns_;
  std::vector<std::size_t> kept_;
  std::optional<sqlite::Statement> stmt_;
  std::string sql_;
};

constexpr std::array<std::string_view, 5> kVariantNames = {"Null", "Int", "Real", "Text", "Blob"};

}  // namespace

std::string_view table_name(SavedTable table) {
  return table == SavedTable::Meetings ? "meetings" : "meeting_segments";
}

std::string encode_snapshot(const Snapshot& snapshot) {
  json::Writer w;
  // Segments dominate: about 200 bytes each is a fair first guess.
  w.reserve(1024 + snapshot.segments.size() * 200);
  json::encode_to(w, snapshot);
  return w.take();
}

std::expected<Snapshot, std::string> decode_snapshot(std::string_view text) {
  auto decoded = json::decode_text<Snapshot>(text);
  if (!decoded) return std::unexpected(std::move(decoded).error().message);
  return std::move(*decoded);
}

std::expected<std::int64_t, std::string> decode_binned_at_ms(std::string_view text) {
  auto decoded = json::decode_text<SnapshotAge>(text);
  if (!decoded) return std::unexpected(std::move(decoded).error().message);
  return decoded->binned_at_ms;
}

std::expected<std::string, std::string> read_snapshot_text(const std::filesystem::path& entry) {
  const std::filesystem::path path = entry / kSnapshotFileName;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(path.string() + ": " + std::strerror(errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(path.string() + ": read failed");
  return text;
}

std::expected<Snapshot, std::string> read_snapshot_file(const std::filesystem::path& entry) {
  auto text = read_snapshot_text(entry);
  if (!text) return std::unexpected(std::move(text).error());
  return decode_snapshot(*text);
}

std::expected<std::vector<std::string>, sqlite::Error> table_columns(sqlite::Database& db, SavedTable table) {
  auto stmt = ORVALO_TRY(db.prepare("PRAGMA table_info(" + std::string(table_name(table)) + ")"));
  struct Column {
    std::string name, type;
    std::int64_t pk = 0;
  };
  std::vector<Column> all;
  while (ORVALO_TRY(stmt.step())) {
    Column c;
    c.name = ORVALO_TRY(stmt.get<std::string>(1));
    c.type = ORVALO_TRY(stmt.get<std::optional<std::string>>(2)).value_or("");
    c.pk = ORVALO_TRY(stmt.get<std::int64_t>(5));
    all.push_back(std::move(c));
  }
  const auto in_key = std::count_if(all.begin(), all.end(), [](const Column& c) { return c.pk > 0; });
  std::vector<std::string> names;
  names.reserve(all.size());
  for (auto& c : all) {
    const bool rowid_alias = in_key == 1 && c.pk > 0 && core::eq_ignore_ascii_case(c.type, "integer");
    if (!rowid_alias) names.push_back(std::move(c.name));
  }
  return names;
}

std::expected<std::vector<SavedRow>, sqlite::Error> read_saved_rows(sqlite::Database& db, std::string_view sql,
                                                                    std::string_view meeting_id,
                                                                    const std::vector<std::string>& columns) {
  auto stmt = ORVALO_TRY(db.prepare(sql));
  ORVALO_TRY_VOID(stmt.bind(1, meeting_id));
  // The result columns to keep, with their names, found once: every row has the same columns.
  std::vector<std::pair<int, std::string>> kept;
  for (int i = 0; i < stmt.column_count(); ++i) {
    std::string name = stmt.column_name(i);
    if (std::find(columns.begin(), columns.end(), name) != columns.end()) kept.emplace_back(i, std::move(name));
  }
  std::vector<SavedRow> rows;
  while (ORVALO_TRY(stmt.step())) {
    SavedRow row;
    row.reserve(kept.size());
    for (const auto& [i, name] : kept) row.emplace_back(name, column_value(stmt.handle(), i));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::expected<void, std::string> reinsert_saved_row(sqlite::Database& db, SavedTable table, const SavedRow& row,
                                                    const std::vector<std::string>& columns) {
  return RowInserter(db, table, columns).insert(row);
}

std::expected<void, std::string> restore_saved_rows(sqlite::Database& db, const SavedRow& meeting,
                                                    const std::vector<SavedRow>& segments,
                                                    const std::vector<std::string>& meeting_columns,
                                                    const std::vector<std::string>& segment_columns) {
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) return std::unexpected(tx.error().message);
  // The transaction's destructor rolls back on every early return.
  ORVALO_TRY_VOID(RowInserter(db, SavedTable::Meetings, meeting_columns).insert(meeting));
  RowInserter segment_rows(db, SavedTable::MeetingSegments, segment_columns);
  for (const auto& segment : segments) ORVALO_TRY_VOID(segment_rows.insert(segment));
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error().message);
  return {};
}

bool saved_text_is_utf8(const SavedRow& row) {
  return std::all_of(row.begin(), row.end(), [](const SavedColumn& c) {
    const auto* text = std::get_if<std::string>(&c.second.value);
    return !text || core::is_valid_utf8(*text);
  });
}

}  // namespace orvalo::managers::meeting

namespace orvalo::core::json {

using ::orvalo::managers::meeting::SavedValue;

void Codec<SavedValue>::encode(Writer& w, const SavedValue& v) {
  const auto kind = v.kind();
  if (kind == SavedValue::Kind::Null) {
    w.string("Null");
    return;
  }
  w.begin_object();
  w.key(::orvalo::managers::meeting::kVariantNames[static_cast<std::size_t>(kind)]);
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::int64_t>) w.integer(x);
        else if constexpr (std::is_same_v<T, double>) w.f64(x);  // null when not finite
        else if constexpr (std::is_same_v<T, std::string>) w.string(x);
        else if constexpr (std::is_same_v<T, SavedValue::Blob>) Codec<SavedValue::Blob>::encode(w, x);
      },
      v.value);
  w.end_object();
}

Status Codec<SavedValue>::decode(const nlohmann::json& v, SavedValue& out) {
  const auto& names = ::orvalo::managers::meeting::kVariantNames;
  if (const std::string* name = detail::string_value(v)) {
    if (*name == "Null") {
      out.value = std::monostate{};
      return {};
    }
    // A name other than Null stands for a value that is missing.
    if (std::find(names.begin(), names.end(), *name) != names.end())
      return std::unexpected(detail::invalid_type(v, "a one-key object"));
    return std::unexpected(detail::unknown_variant(*name, names));
  }
  if (!detail::is_object(v) || detail::object_size(v) != 1)
    return std::unexpected(detail::invalid_type(v, "enum SavedValue"));
  const auto member = v.begin();
  const nlohmann::json& inner = *member;
  bool duplicate = false;
  const std::string_view key = detail::strip_duplicate_marker(member.key(), duplicate);
  SavedValue value;
  Status st;
  if (key == "Null") {
    if (!detail::is_null(inner)) return std::unexpected(detail::invalid_type(inner, "unit variant"));
  } else if (key == "Int") {
    std::int64_t x = 0;
    st = detail::read_signed(inner, x, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                             "i64");
    value.value = x;
  } else if (key == "Real") {
    // A value that was not finite is written as null; it comes back as NULL.
    if (!detail::is_null(inner)) {
      double x = 0;
      st = detail::read_double(inner, x, "f64");
      value.value = x;
    }
  } else if (key == "Text") {
    std::string x;
    st = detail::read_string(inner, x);
    value.value = std::move(x);
  } else if (key == "Blob") {
    SavedValue::Blob x;
    st = Codec<SavedValue::Blob>::decode(inner, x);
    value.value = std::move(x);
  } else {
    return std::unexpected(detail::unknown_variant(key, names));
  }
  if (!st) return st;
  out = std::move(value);
  return {};
}

}  // namespace orvalo::core::json
