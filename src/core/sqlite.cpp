#include "core/sqlite.h"

#include "core/files.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <cerrno>
#include <climits>

namespace orvalo::core::sqlite {

static_assert(kOpenReadOnly == SQLITE_OPEN_READONLY && kOpenReadWrite == SQLITE_OPEN_READWRITE &&
              kOpenCreate == SQLITE_OPEN_CREATE && kOpenUri == SQLITE_OPEN_URI && kOpenNoMutex == SQLITE_OPEN_NOMUTEX);
static_assert(kDefaultOpenFlags == 0x8046);
static_assert(detail::kInteger == SQLITE_INTEGER && detail::kFloat == SQLITE_FLOAT && detail::kText == SQLITE_TEXT &&
              detail::kBlob == SQLITE_BLOB && detail::kNullType == SQLITE_NULL);

namespace {

Error error_of(sqlite3* db, int rc) {
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  const int code = db ? sqlite3_extended_errcode(db) : rc;
  return Error{code != SQLITE_OK ? code : rc, message ? message : sqlite3_errstr(rc)};
}

Error closed_error() { return Error{SQLITE_MISUSE, "database connection is closed"}; }

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

// ---- Statement ----

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

std::expected<void, Error> Statement::check_bind(int rc) const {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(error_of(db_, rc));
}

std::expected<void, Error> Statement::bind(int index, Null) { return check_bind(sqlite3_bind_null(stmt_, index)); }

std::expected<void, Error> Statement::bind(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

std::expected<void, Error> Statement::bind(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

std::expected<void, Error> Statement::bind(int index, std::string_view text) {
  // A null data pointer would bind NULL; an empty text must stay an empty text.
  const char* data = text.data() ? text.data() : "";
  return check_bind(sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

std::expected<void, Error> Statement::bind(int index, std::span<const std::uint8_t> blob) {
  if (blob.empty()) return check_bind(sqlite3_bind_zeroblob(stmt_, index, 0));
  return check_bind(sqlite3_bind_blob64(stmt_, index, blob.data(), blob.size(), SQLITE_TRANSIENT));
}

std::expected<int, Error> Statement::parameter_index(std::string_view name) const {
  const std::string owned(name);
  const int index = sqlite3_bind_parameter_index(stmt_, owned.c_str());
  if (index == 0) return std::unexpected(Error{SQLITE_RANGE, fmt::format("Invalid parameter name: {}", name)});
  return index;
}

std::expected<bool, Error> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_of(db_, rc));
}

std::expected<void, Error> Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) return {};
  }
}

void Statement::reset() { sqlite3_reset(stmt_); }
void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name ? name : "";
}

bool Statement::is_null(int column) const { return column_type(column) == SQLITE_NULL; }

int Statement::column_type(int column) const {
  if (column < 0 || column >= sqlite3_data_count(stmt_)) return -1;
  return sqlite3_column_type(stmt_, column);
}

Error Statement::column_type_error(int column) const {
  const int type = column_type(column);
  if (type < 0) return Error{SQLITE_RANGE, fmt::format("Invalid column index: {}", column)};
  return Error{SQLITE_MISMATCH,
               fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type), column, column_name(column))};
}

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::column_text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return text ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

std::string_view Statement::column_text_view(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return text ? std::string_view(text, static_cast<std::size_t>(size)) : std::string_view();
}

std::vector<std::uint8_t> Statement::column_blob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  if (!data || size <= 0) return {};
  return std::vector<std::uint8_t>(data, data + size);
}

// ---- Database ----

std::expected<Database, Error> Database::open(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  // A database this open creates is for this user alone (SQLite gives its journal files the
  // database's mode); one that exists is left as it is.
  struct stat st {};
  const bool creates = (flags & SQLITE_OPEN_CREATE) && ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error error = error_of(db, rc);
    sqlite3_close_v2(db);  // a failed open may still hand back a handle
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  if (creates) (void)tighten_file(path);
  return Database(db);
}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Database::~Database() {
  if (db_) sqlite3_close_v2(db_);
}

std::expected<void, Error> Database::close() {
  if (!db_) return {};
  const int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));  // still open (statements alive)
  db_ = nullptr;
  return {};
}

Error Database::last_error(int rc) const { return error_of(db_, rc); }

std::expected<void, Error> Database::set_busy_timeout(std::chrono::milliseconds timeout) {
  if (!db_) return std::unexpected(closed_error());
  const auto ms = std::min<std::chrono::milliseconds::rep>(timeout.count(), INT_MAX);
  const int rc = sqlite3_busy_timeout(db_, static_cast<int>(ms));
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

std::expected<void, Error> Database::exec(std::string_view sql) {
  if (!db_) return std::unexpected(closed_error());
  const std::string owned(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, owned.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    Error error{sqlite3_extended_errcode(db_), message ? message : sqlite3_errstr(rc)};
    sqlite3_free(message);
    return std::unexpected(std::move(error));
  }
  return {};
}

std::expected<Statement, Error> Database::prepare(std::string_view sql) {
  if (!db_) return std::unexpected(closed_error());
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  if (!stmt) return std::unexpected(Error{SQLITE_MISUSE, "SQL contains no statement"});
  Statement result(db_, stmt);
  // One statement per prepare: trailing SQL other than blanks and semicolons is refused rather
  // than silently dropped.
  for (const char* p = tail; p && p < sql.data() + sql.size(); ++p) {
    if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';')
      return std::unexpected(Error{SQLITE_MISUSE, "Multiple statements provided"});
  }
  return result;
}

std::expected<std::int64_t, Error> Database::user_version() {
  return query_value<std::int64_t>("PRAGMA user_version");
}

std::expected<void, Error> Database::set_user_version(std::int64_t version) {
  // A pragma takes no bound parameters; the value is a number of this program, never outside text.
  return exec(fmt::format("PRAGMA user_version = {}", version));
}

bool Database::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }
std::int64_t Database::last_insert_rowid() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }
int Database::changes() const { return db_ ? sqlite3_changes(db_) : 0; }

// ---- Transaction ----

std::expected<Transaction, Error> Transaction::begin(Database& db, TransactionMode mode) {
  const char* sql = mode == TransactionMode::Immediate   ? "BEGIN IMMEDIATE"
                    : mode == TransactionMode::Exclusive ? "BEGIN EXCLUSIVE"
                                                         : "BEGIN DEFERRED";
  if (auto begun = db.exec(sql); !begun) return std::unexpected(std::move(begun).error());
  return Transaction(&db);
}

std::expected<void, Error> Transaction::commit() {
  if (!db_) return std::unexpected(Error{SQLITE_MISUSE, "transaction already finished"});
  if (auto done = db_->exec("COMMIT"); !done) return std::unexpected(std::move(done).error());
  db_ = nullptr;
  return {};
}

std::expected<void, Error> Transaction::rollback() {
  Database* db = std::exchange(db_, nullptr);
  if (!db || !db->in_transaction()) return {};
  return db->exec("ROLLBACK");
}

}  // namespace orvalo::core::sqlite
