#include "managers/meeting/saved_rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "core/expected.h"
#include "core/strings.h"
#include "core/json/cursor.h"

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

// bind_value without copying a text or blob: `v` must stay as it is until the statement is reset
// and bound again. Whatever SQLite refuses is bound again through bind_value, for its error.
std::expected<void, sqlite::Error> bind_value_in_place(sqlite::Statement& stmt, int index, const SavedValue& v) {
  sqlite3_stmt* handle = stmt.handle();
  int rc = SQLITE_OK;
  switch (v.kind()) {
    case SavedValue::Kind::Text: {
      const auto& text = std::get<std::string>(v.value);
      rc = sqlite3_bind_text64(handle, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
      break;
    }
    case SavedValue::Kind::Blob: {
      const auto& bytes = std::get<SavedValue::Blob>(v.value);
      // An empty blob stays an empty blob (a null pointer would bind NULL).
      rc = bytes.empty() ? sqlite3_bind_zeroblob(handle, index, 0)
                         : sqlite3_bind_blob64(handle, index, bytes.data(), bytes.size(), SQLITE_STATIC);
      break;
    }
    default: return bind_value(stmt, index, v);
  }
  if (rc != SQLITE_OK) return bind_value(stmt, index, v);
  return {};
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

// Inserts saved rows into one table. Rows whose kept columns have the same names go in together,
// kBatch to one statement (one "INSERT ... VALUES (...), (...)", each value bound with its own
// type), so that the table and its index are opened once per batch rather than once per row; the
// rows keep their order, and with it the order of their new ids. finish() puts in what is still
// waiting; a row is in the table only once finish() (or a later insert) has succeeded.
class RowInserter {
 public:
  static constexpr std::size_t kBatch = 64;

  RowInserter(sqlite::Database& db, SavedTable table, const std::vector<std::string>& columns)
      : db_(db), table_(table), columns_(columns) {}

  std::expected<void, std::string> insert(const SavedRow& row) {
    // The segments of one snapshot share their column names: when they are the last row's, so
    // are the kept columns.
    bool same_names = row.size() == row_names_.size() && !row_names_.empty();
    for (std::size_t i = 0; same_names && i < row.size(); ++i) same_names = row[i].first == row_names_[i];
    if (!same_names) {
      row_names_.clear();
      for (const auto& cell : row) row_names_.push_back(cell.first);
      kept_.clear();
      for (std::size_t i = 0; i < row.size(); ++i)
        if (std::find(columns_.begin(), columns_.end(), row[i].first) != columns_.end()) kept_.push_back(i);
      if (kept_.empty()) {
        row_names_.clear();
        // What waits goes in first: its failure is the one a row-by-row insert would meet first.
        ORVALO_TRY_VOID(finish());
        return std::unexpected("a saved " + std::string(table_name(table_)) + " row has no columns the table still has");
      }
      bool same_kept = kept_.size() == names_.size();
      for (std::size_t k = 0; same_kept && k < kept_.size(); ++k) same_kept = names_[k] == row[kept_[k]].first;
      if (!same_kept) {
        ORVALO_TRY_VOID(finish());
        names_.clear();
        for (std::size_t k : kept_) names_.push_back(row[k].first);
        batch_.reset();
      }
    }
    if (waiting_ == pending_.size()) pending_.emplace_back();
    auto& values = pending_[waiting_++];
    values.resize(kept_.size());
    for (std::size_t k = 0; k < kept_.size(); ++k) values[k] = row[kept_[k]].second;
    if (waiting_ == kBatch) return finish();
    return {};
  }

  // Inserts the rows that are still waiting.
  std::expected<void, std::string> finish() {
    if (waiting_ == 0) return {};
    const std::size_t rows = waiting_;
    waiting_ = 0;
    std::optional<sqlite::Statement> single;
    sqlite::Statement* stmt = nullptr;
    if (rows == kBatch && batch_) {
      batch_->reset();
      batch_->clear_bindings();
      stmt = &*batch_;
    } else {
      auto prepared = db_.prepare(insert_sql(rows));
      if (!prepared) return std::unexpected(prepared.error().message);
      if (rows == kBatch) {
        batch_.emplace(std::move(*prepared));
        stmt = &*batch_;
      } else {
        single.emplace(std::move(*prepared));
        stmt = &*single;
      }
    }
    // The waiting values stay untouched until the statement has run.
    int index = 0;
    for (std::size_t r = 0; r < rows; ++r)
      for (const auto& value : pending_[r])
        if (auto bound = bind_value_in_place(*stmt, ++index, value); !bound)
          return std::unexpected(bound.error().message);
    if (auto ran = stmt->run(); !ran) return std::unexpected(ran.error().message);
    return {};
  }

 private:
  // "INSERT INTO <table> ("a", "b") VALUES (?1, ?2), (?3, ?4)" for `rows` rows of names_.
  std::string insert_sql(std::size_t rows) const {
    std::string sql = "INSERT INTO " + std::string(table_name(table_)) + " (";
    for (std::size_t k = 0; k < names_.size(); ++k) {
      if (k) sql += ", ";
      append_quoted(sql, names_[k]);
    }
    sql += ") VALUES ";
    std::size_t index = 0;
    for (std::size_t r = 0; r < rows; ++r) {
      sql += r ? ", (" : "(";
      for (std::size_t k = 0; k < names_.size(); ++k) {
        if (k) sql += ", ";
        sql += '?';
        sql += std::to_string(++index);
      }
      sql += ')';
    }
    return sql;
  }

  sqlite::Database& db_;
  SavedTable table_;
  const std::vector<std::string>& columns_;
  std::vector<std::string> row_names_;  // every column name of the last row, kept or not
  std::vector<std::size_t> kept_;       // the positions in such a row of the columns kept
  std::vector<std::string> names_;      // the kept names of the waiting rows, in order
  std::vector<std::vector<SavedValue>> pending_;
  std::size_t waiting_ = 0;
  std::optional<sqlite::Statement> batch_;  // kBatch rows of names_
};

// A reader for the snapshot's own shape, made for the 20,000-segment meeting: one pass over the
// text into the values, without a JSON tree. It takes only what it is sure of (the three keys in
// their order, the value forms the writer uses, strings of valid UTF-8) and declines anything else; the
// general reader then reads that text, with its own errors, so both give the same answer.
class SnapshotScanner : core::json::Cursor {
 public:
  explicit SnapshotScanner(std::string_view text) : Cursor(text) {}

  std::optional<Snapshot> read() {
    Snapshot out;
    if (!take('{') || !take_key("binned_at_ms") || !read_int(out.binned_at_ms) || !take(',') ||
        !take_key("meeting") || !read_row(out.meeting) || !take(',') || !take_key("segments") || !take('['))
      return std::nullopt;
    if (!take(']')) {
      do {
        out.segments.emplace_back();
        if (!read_row(out.segments.back())) return std::nullopt;
      } while (take(','));
      if (!take(']')) return std::nullopt;
    }
    if (!take('}') || !at_end()) return std::nullopt;
    return out;
  }

  // The same reading without keeping the segments: `head` gets binned_at_ms and the meeting row,
  // then on_head(head) is called, then on_segment(row) for each segment, in a row whose strings
  // are reused from one segment to the next. False when the text is not one this reader takes, or
  // as soon as a callback returns false.
  template <class OnHead, class OnSegment>
  bool read_each(Snapshot& head, OnHead&& on_head, OnSegment&& on_segment) {
    if (!take('{') || !take_key("binned_at_ms") || !read_int(head.binned_at_ms) || !take(',') ||
        !take_key("meeting") || !read_row(head.meeting) || !take(',') || !take_key("segments") || !take('['))
      return false;
    if (!on_head(static_cast<const Snapshot&>(head))) return false;
    in_segments_ = true;
    if (!take(']')) {
      SavedRow row;
      do {
        if (!read_row_into(row) || !on_segment(static_cast<const SavedRow&>(row))) return false;
      } while (take(','));
      if (!take(']')) return false;
    }
    return take('}') && at_end();
  }

 private:
  bool take_key(std::string_view key) {
    std::string name;
    return read_string(name) && name == key && take(':');
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool read_hex4(std::uint32_t& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex(p_[i]);
      if (d < 0) return false;
      out = out * 16 + static_cast<std::uint32_t>(d);
    }
    p_ += 4;
    return true;
  }
  static void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  // A JSON string of valid UTF-8.
  // The first quote, backslash or control byte from `p` on (or `end`), eight bytes at a time.
  static const char* string_stop(const char* p, const char* end) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const auto below = [](std::uint64_t w, std::uint64_t n) { return (w - kOnes * n) & ~w & kHighs; };
    while (end - p >= 8) {
      std::uint64_t w = 0;
      std::memcpy(&w, p, 8);
      if (below(w, 0x20) | below(w ^ (kOnes * '"'), 1) | below(w ^ (kOnes * '\\'), 1)) break;
      p += 8;
    }
    while (p != end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
    return p;
  }

  // A JSON string of valid UTF-8; with `keep` false it is only checked (out is left empty or
  // partial), as the check of a whole text does with the segments' texts.
  bool read_string(std::string& out, bool keep = true) {
    if (!take('"')) return false;
    out.clear();
    while (true) {
      const char* run = p_;
      p_ = string_stop(p_, end_);
      const std::string_view bytes(run, static_cast<std::size_t>(p_ - run));
      // A character is never split by a quote, a backslash or a control byte, so each run is
      // checked on its own.
      if (!core::is_valid_utf8(bytes)) return false;
      if (keep) out.append(bytes);
      if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
      if (*p_++ == '"') return true;
      if (p_ == end_) return false;
      switch (*p_++) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t c = 0;
          if (!read_hex4(c)) return false;
          if (c >= 0xDC00 && c <= 0xDFFF) return false;
          if (c >= 0xD800 && c <= 0xDBFF) {
            std::uint32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, c);
          break;
        }
        default: return false;
      }
    }
  }

  // The bytes of a JSON number, and whether it has a fraction or an exponent.
  bool read_number_token(std::string_view& token, bool& integral) {
    skip_space();
    const char* start = p_;
    auto digit = [&] { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; };
    if (p_ != end_ && *p_ == '-') ++p_;
    if (!digit()) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (digit()) ++p_;
    }
    integral = true;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (!digit()) return false;
      while (digit()) ++p_;
      integral = false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digit()) return false;
      while (digit()) ++p_;
      integral = false;
    }
    token = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

  bool read_int(std::int64_t& out) {
    std::string_view token;
    bool integral = false;
    if (!read_number_token(token, integral) || !integral) return false;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
    return ec == std::errc{} && end == token.data() + token.size();
  }

  bool read_real(double& out) {
    std::string_view token;
    bool integral = false;
    if (!read_number_token(token, integral)) return false;
    const char* last = token.data() + token.size();
    if (integral) {
      // A whole number is read as an integer first, as the general reader does ("-0" is 0).
      std::int64_t i = 0;
      if (auto r = std::from_chars(token.data(), last, i); r.ec == std::errc{} && r.ptr == last) {
        out = static_cast<double>(i);
        return true;
      }
      std::uint64_t u = 0;
      if (auto r = std::from_chars(token.data(), last, u); r.ec == std::errc{} && r.ptr == last) {
        out = static_cast<double>(u);
        return true;
      }
      return false;
    }
    const auto [end, ec] = std::from_chars(token.data(), last, out);
    return ec == std::errc{} && end == last && std::isfinite(out);
  }

  bool read_byte(std::uint8_t& out) {
    std::int64_t v = 0;
    if (!read_int(v) || v < 0 || v > 255) return false;
    out = static_cast<std::uint8_t>(v);
    return true;
  }

  // A text value's string; a row read again keeps its text's room.
  bool read_text(SavedValue& out) {
    std::string* v = std::get_if<std::string>(&out.value);
    if (v == nullptr) v = &out.value.emplace<std::string>();
    return read_string(*v, keep_segments_ || !in_segments_);
  }

  bool read_value(SavedValue& out) {
    // The writer's two usual forms, byte for byte, are read without reading the name as a string.
    skip_space();
    if (take_literal("{\"Int\":")) {
      std::int64_t v = 0;
      if (!read_int(v)) return false;
      out.value = v;
      return take('}');
    }
    if (take_literal("{\"Text\":")) return read_text(out) && take('}');
    if (peek('"')) {
      std::string name;
      if (!read_string(name) || name != "Null") return false;
      out.value = std::monostate{};
      return true;
    }
    std::string kind;
    if (!take('{') || !read_string(kind) || !take(':')) return false;
    if (kind == "Int") {
      std::int64_t v = 0;
      if (!read_int(v)) return false;
      out.value = v;
    } else if (kind == "Text") {
      if (!read_text(out)) return false;
    } else if (kind == "Real" || kind == "Null") {
      if (take('n')) {
        if (end_ - p_ < 3 || std::string_view(p_, 3) != "ull") return false;
        p_ += 3;
        out.value = std::monostate{};
      } else {
        double v = 0;
        if (kind == "Null" || !read_real(v)) return false;
        out.value = v;
      }
    } else if (kind == "Blob") {
      SavedValue::Blob v;
      if (!take('[')) return false;
      if (!take(']')) {
        do {
          std::uint8_t b = 0;
          if (!read_byte(b)) return false;
          v.push_back(b);
        } while (take(','));
        if (!take(']')) return false;
      }
      out.value = std::move(v);
    } else {
      return false;
    }
    return take('}');
  }

  bool read_row(SavedRow& row) {
    if (!take('[')) return false;
    if (take(']')) return true;
    // The rows of one table have the same columns: room for as many as the last row had.
    row.reserve(last_row_size_);
    do {
      row.emplace_back();
      if (!take('[') || !read_string(row.back().first) || !take(',') || !read_value(row.back().second) || !take(']'))
        return false;
    } while (take(','));
    last_row_size_ = row.size();
    return take(']');
  }

  // read_row into a row that held the last segment: its cells and strings are reused. A cell
  // that opens with the same bytes as the same cell of the last row (`["speaker",`) has the same
  // name, which is then not read again.
  bool read_row_into(SavedRow& row) {
    std::size_t n = 0;
    if (!take('[')) return false;
    if (!take(']')) {
      do {
        if (n == cell_openings_.size()) cell_openings_.emplace_back();
        std::string& opening = cell_openings_[n];
        if (n == row.size()) {
          row.emplace_back();
          opening.clear();  // a new cell holds no name yet
        }
        SavedColumn& cell = row[n++];
        skip_space();
        if (opening.empty() || !take_literal(opening)) {
          const char* start = p_;
          if (!take('[') || !read_string(cell.first, keep_segments_) || !take(',')) {
            opening.clear();
            return false;
          }
          opening.assign(start, static_cast<std::size_t>(p_ - start));
        }
        if (!read_value(cell.second) || !take(']')) return false;
      } while (take(','));
      if (!take(']')) return false;
    }
    row.resize(n);
    return true;
  }

  std::size_t last_row_size_ = 0;
  std::vector<std::string> cell_openings_;  // the bytes that opened each cell of the last segment
  bool in_segments_ = false;   // read_each has passed the meeting row
  bool keep_segments_ = true;  // read_each hands out the segments' names and texts

 public:
  // read_each only checks the segments' names and texts, leaving them out of the rows it hands on.
  void check_segments_only() { keep_segments_ = false; }
};

constexpr std::array<std::string_view, 5> kVariantNames = {"Null", "Int", "Real", "Text", "Blob"};

}  // namespace

std::string_view table_name(SavedTable table) {
  return table == SavedTable::Meetings ? "meetings" : "meeting_segments";
}

namespace {

// The snapshot's text written straight out, byte for byte as the record writer writes it (the
// same escapes, integers and shortest reals). A text that is not valid UTF-8, which the writer
// would mend, makes it give up: the record writer then writes the whole snapshot.
class SnapshotPrinter {
 public:
  explicit SnapshotPrinter(std::size_t segments) { out_.reserve(1024 + segments * 200); }

  std::optional<std::string> print(const Snapshot& snapshot) {
    if (!begin(snapshot.binned_at_ms, snapshot.meeting)) return std::nullopt;
    for (std::size_t i = 0; i < snapshot.segments.size(); ++i) {
      if (i) out_ += ',';
      if (!row(snapshot.segments[i])) return std::nullopt;
    }
    return finish();
  }

  // The first two keys and the opening of the segment list.
  bool begin(std::int64_t binned_at_ms, const SavedRow& meeting) {
    out_ += "{\"binned_at_ms\":";
    integer(binned_at_ms);
    out_ += ",\"meeting\":";
    if (!row(meeting)) return false;
    out_ += ",\"segments\":[";
    return true;
  }

  std::string finish() {
    out_ += "]}";
    return std::move(out_);
  }

  // `["name",` for a column: written once, put before each of its values.
  std::optional<std::string> column_prefix(std::string_view name) {
    std::string saved = std::move(out_);
    out_.clear();
    out_ += '[';
    const bool ok = string(name);
    out_ += ',';
    std::string prefix = std::move(out_);
    out_ = std::move(saved);
    if (!ok) return std::nullopt;
    return prefix;
  }

  // The current result row of `stmt` as a segment: each kept column (index, prefix) with the value
  // as SQLite stored it, in the form value() gives a SavedValue. False on text that is not UTF-8.
  bool statement_row(sqlite3_stmt* stmt, const std::vector<std::pair<int, std::string>>& kept, bool first) {
    if (!first) out_ += ',';
    out_ += '[';
    for (std::size_t k = 0; k < kept.size(); ++k) {
      const int i = kept[k].first;
      if (k) out_ += ',';
      out_ += kept[k].second;
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
          out_ += "{\"Int\":";
          integer(sqlite3_column_int64(stmt, i));
          out_ += '}';
          break;
        case SQLITE_FLOAT: {
          const double x = sqlite3_column_double(stmt, i);
          out_ += "{\"Real\":";
          out_ += std::isfinite(x) ? json::format_f64(x) : std::string("null");
          out_ += '}';
          break;
        }
        case SQLITE_TEXT: {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
          const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
          out_ += "{\"Text\":";
          if (!string(std::string_view(text ? text : "", text ? n : 0))) return false;
          out_ += '}';
          break;
        }
        case SQLITE_BLOB: {
          const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
          const auto n = bytes ? static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)) : 0;
          out_ += "{\"Blob\":[";
          for (std::size_t b = 0; b < n; ++b) {
            if (b) out_ += ',';
            integer(bytes[b]);
          }
          out_ += "]}";
          break;
        }
        default: out_ += "\"Null\"";
      }
      out_ += ']';
    }
    out_ += ']';
    return true;
  }

 private:
  void integer(std::int64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
  }

  // How many bytes from the start of `v` are plain ASCII that is written as it is (no control
  // byte, quote or backslash), eight at a time.
  static std::size_t plain_ascii_prefix(std::string_view v) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const auto below = [](std::uint64_t w, std::uint64_t n) { return (w - kOnes * n) & ~w & kHighs; };
    std::size_t i = 0;
    while (v.size() - i >= 8) {
      std::uint64_t w = 0;
      std::memcpy(&w, v.data() + i, 8);
      if ((w & kHighs) | below(w, 0x20) | below(w ^ (kOnes * '"'), 1) | below(w ^ (kOnes * '\\'), 1)) break;
      i += 8;
    }
    while (i < v.size()) {
      const auto c = static_cast<unsigned char>(v[i]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
      ++i;
    }
    return i;
  }

  bool string(std::string_view v) {
    // The ASCII start needs no check and no escape; the rest starts at a character.
    const std::size_t plain = plain_ascii_prefix(v);
    if (plain < v.size() && !core::is_valid_utf8(v.substr(plain))) return false;
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    std::size_t run = 0;
    for (std::size_t i = plain; i < v.size(); ++i) {
      const auto c = static_cast<unsigned char>(v[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_.append(v.data() + run, i - run);
      run = i + 1;
      out_ += '\\';
      switch (c) {
        case '\b': out_ += 'b'; break;
        case '\f': out_ += 'f'; break;
        case '\n': out_ += 'n'; break;
        case '\r': out_ += 'r'; break;
        case '\t': out_ += 't'; break;
        case '"': out_ += '"'; break;
        case '\\': out_ += '\\'; break;
        default:
          out_ += "u00";
          out_ += kHex[c >> 4];
          out_ += kHex[c & 15];
      }
    }
    out_.append(v.data() + run, v.size() - run);
    out_ += '"';
    return true;
  }

  bool value(const SavedValue& v) {
    switch (v.kind()) {
      case SavedValue::Kind::Null: out_ += "\"Null\""; return true;
      case SavedValue::Kind::Int:
        out_ += "{\"Int\":";
        integer(std::get<std::int64_t>(v.value));
        break;
      case SavedValue::Kind::Real: {
        const double x = std::get<double>(v.value);
        out_ += "{\"Real\":";
        out_ += std::isfinite(x) ? json::format_f64(x) : std::string("null");
        break;
      }
      case SavedValue::Kind::Text:
        out_ += "{\"Text\":";
        if (!string(std::get<std::string>(v.value))) return false;
        break;
      case SavedValue::Kind::Blob: {
        out_ += "{\"Blob\":[";
        const auto& bytes = std::get<SavedValue::Blob>(v.value);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          if (i) out_ += ',';
          integer(bytes[i]);
        }
        out_ += ']';
        break;
      }
    }
    out_ += '}';
    return true;
  }

  bool row(const SavedRow& r) {
    out_ += '[';
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (i) out_ += ',';
      out_ += '[';
      if (!string(r[i].first)) return false;
      out_ += ',';
      if (!value(r[i].second)) return false;
      out_ += ']';
    }
    out_ += ']';
    return true;
  }

  std::string out_;
};

}  // namespace

std::string encode_snapshot(const Snapshot& snapshot) {
  if (auto printed = SnapshotPrinter(snapshot.segments.size()).print(snapshot)) return std::move(*printed);
  return encode_snapshot_with_codec(snapshot);
}

std::expected<std::optional<std::string>, sqlite::Error> encode_snapshot_from_rows(
    sqlite::Database& db, std::int64_t binned_at_ms, const SavedRow& meeting, std::string_view sql,
    std::string_view meeting_id, const std::vector<std::string>& columns) {
  auto stmt = ORVALO_TRY(db.prepare(sql));
  ORVALO_TRY_VOID(stmt.bind(1, meeting_id));
  SnapshotPrinter printer(0);
  if (!printer.begin(binned_at_ms, meeting)) return std::nullopt;
  // The kept result columns, each with its name already written.
  std::vector<std::pair<int, std::string>> kept;
  for (int i = 0; i < stmt.column_count(); ++i) {
    const std::string name = stmt.column_name(i);
    if (std::find(columns.begin(), columns.end(), name) == columns.end()) continue;
    auto prefix = printer.column_prefix(name);
    if (!prefix) return std::nullopt;
    kept.emplace_back(i, std::move(*prefix));
  }
  for (bool first = true; ORVALO_TRY(stmt.step()); first = false)
    if (!printer.statement_row(stmt.handle(), kept, first)) return std::nullopt;
  return printer.finish();
}

std::string encode_snapshot_with_codec(const Snapshot& snapshot) {
  json::Writer w;
  // Segments dominate: about 200 bytes each is a fair first guess.
  w.reserve(1024 + snapshot.segments.size() * 200);
  json::encode_to(w, snapshot);
  return w.take();
}

std::expected<Snapshot, std::string> decode_snapshot(std::string_view text) {
  if (auto scanned = SnapshotScanner(text).read()) return std::move(*scanned);
  return decode_snapshot_tree(text);
}

std::expected<Snapshot, std::string> decode_snapshot_tree(std::string_view text) {
  auto decoded = json::decode_text<Snapshot>(text);
  if (!decoded) return std::unexpected(std::move(decoded).error().message);
  return std::move(*decoded);
}

std::expected<Snapshot, std::string> decode_snapshot_head(std::string_view text) {
  Snapshot head;
  SnapshotScanner scanner(text);
  scanner.check_segments_only();
  if (scanner.read_each(head, [](const Snapshot&) { return true; }, [](const SavedRow&) { return true; })) return head;
  auto whole = decode_snapshot_tree(text);
  if (!whole) return std::unexpected(std::move(whole).error());
  whole->segments.clear();
  return std::move(*whole);
}

std::expected<Snapshot, std::string> decode_snapshot_meeting(std::string_view text) {
  Snapshot head;
  bool read = false;
  SnapshotScanner scanner(text);
  // Stopping at the head makes read_each answer false; `read` tells it from a text it declined.
  (void)scanner.read_each(
      head,
      [&read](const Snapshot&) {
        read = true;
        return false;
      },
      [](const SavedRow&) { return false; });
  if (read) return head;
  return decode_snapshot_head(text);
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
  // One read of the size the file has; whatever it grew by since is read after it.
  std::string text;
  in.seekg(0, std::ios::end);
  const auto size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size > 0 && in) {
    text.resize(static_cast<std::size_t>(size));
    in.read(text.data(), static_cast<std::streamsize>(size));
    text.resize(static_cast<std::size_t>(in.gcount()));
  }
  in.clear(in.rdstate() & ~(std::ios::failbit | std::ios::eofbit));
  text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
  RowInserter inserter(db, table, columns);
  ORVALO_TRY_VOID(inserter.insert(row));
  return inserter.finish();
}

std::expected<void, std::string> restore_saved_rows(sqlite::Database& db, const SavedRow& meeting,
                                                    const std::vector<SavedRow>& segments,
                                                    const std::vector<std::string>& meeting_columns,
                                                    const std::vector<std::string>& segment_columns) {
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) return std::unexpected(tx.error().message);
  // The transaction's destructor rolls back on every early return.
  ORVALO_TRY_VOID(reinsert_saved_row(db, SavedTable::Meetings, meeting, meeting_columns));
  RowInserter segment_rows(db, SavedTable::MeetingSegments, segment_columns);
  for (const auto& segment : segments) ORVALO_TRY_VOID(segment_rows.insert(segment));
  ORVALO_TRY_VOID(segment_rows.finish());
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error().message);
  return {};
}

std::expected<void, std::string> restore_snapshot_text(sqlite::Database& db, std::string_view text,
                                                       const std::vector<std::string>& meeting_columns,
                                                       const std::vector<std::string>& segment_columns) {
  {
    auto tx = sqlite::Transaction::begin(db);
    if (!tx) return std::unexpected(tx.error().message);
    // Each segment goes in as it is read. The transaction's destructor rolls back on every early
    // return, and when the text turns out to need the general reader.
    RowInserter meeting_row(db, SavedTable::Meetings, meeting_columns);
    RowInserter segment_rows(db, SavedTable::MeetingSegments, segment_columns);
    // After a failed insert the rest is still read: a text the general reader refuses gives its
    // error first, as when every row is read before the first insert.
    std::optional<std::string> failed;
    const auto note = [&failed](std::expected<void, std::string> done) {
      if (!done && !failed) failed = std::move(done).error();
      return true;
    };
    Snapshot head;
    const bool read = SnapshotScanner(text).read_each(
        head,
        [&](const Snapshot& h) {
          if (!failed) note(meeting_row.insert(h.meeting));
          if (!failed) note(meeting_row.finish());
          return true;
        },
        [&](const SavedRow& segment) { return failed || note(segment_rows.insert(segment)); });
    if (read && !failed) note(segment_rows.finish());
    if (read && failed) return std::unexpected(std::move(*failed));
    if (read) {
      if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error().message);
      return {};
    }
  }
  auto snapshot = decode_snapshot_tree(text);
  if (!snapshot) return std::unexpected(std::move(snapshot).error());
  return restore_saved_rows(db, snapshot->meeting, snapshot->segments, meeting_columns, segment_columns);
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
