// A thin RAII layer over the SQLite C API: one owner per connection and per prepared statement,
// values always bound as parameters, typed column reads, and transactions that roll back unless
// committed. Every failure is an `Error` value carrying SQLite's result code and message.
//
//   auto db = ORVALO_TRY(sqlite::Database::open(path));            // read-write, create, URI, no mutex
//   ORVALO_TRY_VOID(db.set_busy_timeout(std::chrono::milliseconds(5000)));
//   auto tx = ORVALO_TRY(sqlite::Transaction::begin(db));          // BEGIN DEFERRED
//   auto stmt = ORVALO_TRY(db.prepare("SELECT id, title FROM meetings WHERE folder = ?1"));
//   ORVALO_TRY_VOID(stmt.bind_all(folder));
//   while (ORVALO_TRY(stmt.step())) {
//     auto id = ORVALO_TRY(stmt.get<std::string>(0));
//     auto title = ORVALO_TRY(stmt.get<std::optional<std::string>>(1));
//   }
//   ORVALO_TRY(db.execute("UPDATE meetings SET title = ?1 WHERE id = ?2", title, id));
//   ORVALO_TRY_VOID(tx.commit());                                   // destructor rolls back otherwise
//
// SQL text is always a constant of the program; a value that comes from outside (a user's text, a
// file, a peer) goes through bind(), never into the SQL string. `exec` runs a constant batch of
// statements without parameters (schema changes, pragmas).
//
// Threading: a Database and its Statements belong to one thread at a time (connections are opened
// without SQLite's per-connection mutex). Open one connection per thread or task.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace orvalo::core::sqlite {

// SQLite's open flags (the values of the C API), so callers need not include sqlite3.h.
inline constexpr int kOpenReadOnly = 0x00000001;
inline constexpr int kOpenReadWrite = 0x00000002;
inline constexpr int kOpenCreate = 0x00000004;
inline constexpr int kOpenUri = 0x00000040;
inline constexpr int kOpenNoMutex = 0x00008000;
// Read-write, create when missing, URI file names, no per-connection mutex (0x8046).
inline constexpr int kDefaultOpenFlags = kOpenReadWrite | kOpenCreate | kOpenUri | kOpenNoMutex;

// Result code of a query that was expected to return a row and returned none (not an SQLite code).
inline constexpr int kNoRows = -1;

struct Error {
  int code = 0;         // SQLite's extended result code, or kNoRows
  std::string message;  // SQLite's message text ("no such table: x"), or our own for a column read
};

struct Null {};  // binds SQL NULL
inline constexpr Null null{};

class Database;

// A prepared statement. Parameters are 1-based as in SQL ("?1"); columns are 0-based.
class Statement {
 public:
  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  std::expected<void, Error> bind(int index, Null);
  std::expected<void, Error> bind(int index, std::int64_t value);
  std::expected<void, Error> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  std::expected<void, Error> bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  std::expected<void, Error> bind(int index, double value);
  std::expected<void, Error> bind(int index, std::string_view text);  // copied by SQLite
  std::expected<void, Error> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  std::expected<void, Error> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  std::expected<void, Error> bind(int index, std::span<const std::uint8_t> blob);  // copied by SQLite
  std::expected<void, Error> bind(int index, const std::vector<std::uint8_t>& blob) {
    return bind(index, std::span<const std::uint8_t>(blob));
  }
  template <typename T>
  std::expected<void, Error> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, null);
    return bind(index, *value);
  }
  // Binds a named parameter (":name", "@name" or "$name" as written in the SQL).
  template <typename T>
  std::expected<void, Error> bind(std::string_view name, const T& value) {
    auto index = parameter_index(name);
    if (!index) return std::unexpected(std::move(index).error());
    return bind(*index, value);
  }
  // Binds the arguments to ?1, ?2, ... in order.
  template <typename... Args>
  std::expected<void, Error> bind_all(const Args&... args) {
    int index = 0;
    std::expected<void, Error> result;
    ((result = result ? bind(++index, args) : result), ...);
    return result;
  }

  // Runs the statement one step: true when a row is ready to read, false when it has finished.
  std::expected<bool, Error> step();
  // Steps until done (for statements that return no rows).
  std::expected<void, Error> run();
  // Makes the statement ready to run again; bound values stay unless clear_bindings() is called.
  void reset();
  void clear_bindings();

  int column_count() const;
  std::string column_name(int column) const;
  bool is_null(int column) const;

  // Typed column reads of the current row. Integer types, bool and std::string accept only their
  // own storage class; double accepts integers too; std::optional<T> reads NULL as nullopt; a
  // NULL or another storage class for a plain T is an error naming the column. std::string_view
  // reads text like std::string without a copy; it stays valid until the next step or reset.
  template <typename T>
  std::expected<T, Error> get(int column) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  std::expected<int, Error> parameter_index(std::string_view name) const;
  std::expected<void, Error> check_bind(int rc) const;
  Error column_type_error(int column) const;
  int column_type(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  std::string_view column_text_view(int column) const;
  std::vector<std::uint8_t> column_blob(int column) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// One connection; closed by the destructor (or earlier by close()).
class Database {
 public:
  // Opens `path` with `flags`; a failed open leaves no handle behind.
  static std::expected<Database, Error> open(const std::filesystem::path& path, int flags = kDefaultOpenFlags);

  Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Closes now; later calls on this object fail. Returns SQLite's error when the close fails.
  std::expected<void, Error> close();

  // Lets a statement that meets another connection's lock retry for up to `timeout`.
  std::expected<void, Error> set_busy_timeout(std::chrono::milliseconds timeout);

  // Runs a constant batch of statements (no parameters, rows ignored).
  std::expected<void, Error> exec(std::string_view sql);

  std::expected<Statement, Error> prepare(std::string_view sql);

  // Prepares `sql`, binds the arguments to ?1, ?2, ... and runs it; returns the number of rows
  // changed.
  template <typename... Args>
  std::expected<int, Error> execute(std::string_view sql, const Args&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt).error());
    if (auto bound = stmt->bind_all(args...); !bound) return std::unexpected(std::move(bound).error());
    if (auto ran = stmt->run(); !ran) return std::unexpected(std::move(ran).error());
    return changes();
  }

  // Prepares `sql`, binds the arguments and reads column 0 of the first row as T; fails with
  // kNoRows ("Query returned no rows") when there is none.
  template <typename T, typename... Args>
  std::expected<T, Error> query_value(std::string_view sql, const Args&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt).error());
    if (auto bound = stmt->bind_all(args...); !bound) return std::unexpected(std::move(bound).error());
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) return std::unexpected(Error{kNoRows, "Query returned no rows"});
    return stmt->template get<T>(0);
  }

  // PRAGMA user_version.
  std::expected<std::int64_t, Error> user_version();
  std::expected<void, Error> set_user_version(std::int64_t version);

  // True while a transaction is open on this connection.
  bool in_transaction() const;
  std::int64_t last_insert_rowid() const;
  int changes() const;
  sqlite3* handle() const { return db_; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  Error last_error(int rc) const;

  sqlite3* db_ = nullptr;
};

enum class TransactionMode { Deferred, Immediate, Exclusive };

// An open transaction; rolled back by the destructor unless commit() succeeded.
class Transaction {
 public:
  static std::expected<Transaction, Error> begin(Database& db, TransactionMode mode = TransactionMode::Deferred);

  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() { (void)rollback(); }

  std::expected<void, Error> commit();
  // Rolls back when a transaction is still open (SQLite may already have ended it after an error).
  std::expected<void, Error> rollback();

 private:
  explicit Transaction(Database* db) : db_(db) {}
  Database* db_ = nullptr;  // null once committed or rolled back
};

namespace detail {
template <typename T> struct is_optional : std::false_type {};
template <typename T> struct is_optional<std::optional<T>> : std::true_type {};
// SQLite's storage classes (SQLITE_INTEGER ... SQLITE_NULL).
inline constexpr int kInteger = 1, kFloat = 2, kText = 3, kBlob = 4, kNullType = 5;
}  // namespace detail

template <typename T>
std::expected<T, Error> Statement::get(int column) const {
  const int type = column_type(column);
  if constexpr (detail::is_optional<T>::value) {
    if (type == detail::kNullType) return T{};
    auto inner = get<typename T::value_type>(column);
    if (!inner) return std::unexpected(std::move(inner).error());
    return T{std::move(*inner)};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (type != detail::kInteger) return std::unexpected(column_type_error(column));
    return column_int64(column) != 0;
  } else if constexpr (std::is_integral_v<T>) {
    if (type != detail::kInteger) return std::unexpected(column_type_error(column));
    return static_cast<T>(column_int64(column));
  } else if constexpr (std::is_same_v<T, double>) {
    if (type != detail::kInteger && type != detail::kFloat) return std::unexpected(column_type_error(column));
    return column_double(column);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (type != detail::kText) return std::unexpected(column_type_error(column));
    return column_text(column);
  } else if constexpr (std::is_same_v<T, std::string_view>) {
    if (type != detail::kText) return std::unexpected(column_type_error(column));
    return column_text_view(column);
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    if (type != detail::kBlob) return std::unexpected(column_type_error(column));
    return column_blob(column);
  } else {
    static_assert(sizeof(T) == 0, "unsupported column type");
  }
}

}  // namespace orvalo::core::sqlite
