#include "core/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_env.h"

namespace orvalo::core::sqlite {
namespace {

using namespace std::chrono_literals;

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open(env_.root() / "test.db");
    ASSERT_TRUE(opened) << opened.error().message;
    db_.emplace(std::move(*opened));
    ASSERT_TRUE(db_->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, i INTEGER, r REAL, s TEXT, b BLOB)"));
  }
  Database& db() { return *db_; }
  std::int64_t count() { return db().query_value<std::int64_t>("SELECT COUNT(*) FROM t").value(); }

  testing::TempEnv env_;
  std::optional<Database> db_;
};

TEST_F(SqliteTest, BoundValuesRoundTripWithTheirStorageClass) {
  const std::vector<std::uint8_t> blob{0, 1, 255};
  ASSERT_TRUE(db().execute("INSERT INTO t (id, i, r, s, b) VALUES (?1, ?2, ?3, ?4, ?5)", 1, std::int64_t{1} << 40,
                           2.5, std::string("it's \"quoted\"; DROP TABLE t; --"), blob));
  // Empty text and empty blob stay empty values, not NULL; nullopt binds NULL.
  ASSERT_TRUE(db().execute("INSERT INTO t (id, i, r, s, b) VALUES (?1, ?2, ?3, ?4, ?5)", 2, std::optional<int>{},
                           null, std::string_view{}, std::vector<std::uint8_t>{}));
  EXPECT_EQ(db().last_insert_rowid(), 2);

  auto stmt = db().prepare("SELECT i, r, s, b FROM t ORDER BY id");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->get<std::int64_t>(0).value(), std::int64_t{1} << 40);
  EXPECT_EQ(stmt->get<double>(1).value(), 2.5);
  EXPECT_EQ(stmt->get<std::string>(2).value(), "it's \"quoted\"; DROP TABLE t; --");
  EXPECT_EQ(stmt->get<std::vector<std::uint8_t>>(3).value(), blob);
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->get<std::optional<std::int64_t>>(0).value(), std::nullopt);
  EXPECT_TRUE(stmt->is_null(1));
  EXPECT_EQ(stmt->get<std::optional<std::string>>(2).value(), std::optional<std::string>(""));
  EXPECT_EQ(stmt->get<std::vector<std::uint8_t>>(3).value(), std::vector<std::uint8_t>{});
  EXPECT_FALSE(stmt->step().value());
  EXPECT_EQ(count(), 2);
}

TEST_F(SqliteTest, ReadingAColumnAsTheWrongTypeIsAnErrorNamingTheColumn) {
  ASSERT_TRUE(db().execute("INSERT INTO t (id, i, s) VALUES (1, 7, 'x')"));
  auto stmt = db().prepare("SELECT i, s, r FROM t");
  ASSERT_TRUE(stmt && stmt->step().value());
  EXPECT_EQ(stmt->get<double>(0).value(), 7.0);  // an integer reads as a real
  auto text_as_int = stmt->get<std::int64_t>(1);
  ASSERT_FALSE(text_as_int);
  EXPECT_EQ(text_as_int.error().message, "Invalid column type Text at index: 1, name: s");
  auto null_as_text = stmt->get<std::string>(2);
  ASSERT_FALSE(null_as_text);
  EXPECT_EQ(null_as_text.error().message, "Invalid column type Null at index: 2, name: r");
  EXPECT_FALSE(stmt->get<std::string>(3));  // past the last column
}

TEST_F(SqliteTest, NamedParametersAndReuseAfterReset) {
  auto insert = db().prepare("INSERT INTO t (id, s) VALUES (:id, :s)");
  ASSERT_TRUE(insert);
  for (int id = 1; id <= 3; ++id) {
    ASSERT_TRUE(insert->bind(":id", id));
    ASSERT_TRUE(insert->bind(":s", std::string(static_cast<std::size_t>(id), 'a')));
    ASSERT_TRUE(insert->run());
    insert->reset();
  }
  EXPECT_EQ(count(), 3);
  EXPECT_EQ(db().query_value<std::string>("SELECT s FROM t WHERE id = ?1", 3).value(), "aaa");
  auto unknown = insert->bind(":nope", 1);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "Invalid parameter name: :nope");
}

TEST_F(SqliteTest, ErrorsCarrySqlitesCodeAndMessage) {
  auto missing = db().prepare("SELECT * FROM nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, SQLITE_ERROR);
  EXPECT_EQ(missing.error().message, "no such table: nowhere");

  ASSERT_TRUE(db().execute("INSERT INTO t (id) VALUES (1)"));
  auto duplicate = db().execute("INSERT INTO t (id) VALUES (?1)", 1);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().code, SQLITE_CONSTRAINT_PRIMARYKEY);
  EXPECT_EQ(duplicate.error().message, "UNIQUE constraint failed: t.id");

  auto none = db().query_value<std::int64_t>("SELECT i FROM t WHERE id = ?1", 99);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, kNoRows);
  EXPECT_EQ(none.error().message, "Query returned no rows");

  // One statement per prepare: a second one is refused, not silently skipped.
  EXPECT_FALSE(db().prepare("DELETE FROM t; DELETE FROM t"));
  EXPECT_TRUE(db().prepare("DELETE FROM t;  \n"));
  EXPECT_EQ(count(), 1);

  auto bad_exec = db().exec("INSERT INTO t (id) VALUES (2); INSERT INTO nowhere VALUES (1)");
  ASSERT_FALSE(bad_exec);
  EXPECT_EQ(bad_exec.error().message, "no such table: nowhere");
}

TEST_F(SqliteTest, TransactionRollsBackUnlessCommitted) {
  {
    auto tx = Transaction::begin(db());
    ASSERT_TRUE(tx);
    EXPECT_TRUE(db().in_transaction());
    ASSERT_TRUE(db().execute("INSERT INTO t (id) VALUES (1)"));
  }  // dropped without commit
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(count(), 0);
  {
    auto tx = Transaction::begin(db(), TransactionMode::Immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db().execute("INSERT INTO t (id) VALUES (1)"));
    ASSERT_TRUE(tx->commit());
    EXPECT_FALSE(tx->commit());  // already finished
  }
  EXPECT_EQ(count(), 1);
  // A rollback after SQLite already ended the transaction itself is harmless.
  auto tx = Transaction::begin(db());
  ASSERT_TRUE(tx);
  ASSERT_TRUE(db().exec("ROLLBACK"));
  EXPECT_TRUE(tx->rollback());
}

TEST_F(SqliteTest, UserVersionReadsAndWrites) {
  EXPECT_EQ(db().user_version().value(), 0);
  ASSERT_TRUE(db().set_user_version(41));
  EXPECT_EQ(db().user_version().value(), 41);
}

TEST_F(SqliteTest, BusyTimeoutGivesUpWithBusyWhileAnotherConnectionWrites) {
  auto other = Database::open(env_.root() / "test.db");
  ASSERT_TRUE(other);
  auto tx = Transaction::begin(*other, TransactionMode::Exclusive);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(db().set_busy_timeout(20ms));
  auto blocked = db().execute("INSERT INTO t (id) VALUES (1)");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code & 0xff, SQLITE_BUSY);
  ASSERT_TRUE(tx->commit());
  EXPECT_TRUE(db().execute("INSERT INTO t (id) VALUES (1)"));
}

TEST(SqliteOpen, FailsWithoutLeavingAHandle) {
  testing::TempEnv env;
  auto missing_dir = Database::open(env.root() / "no" / "such" / "dir.db");
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().code & 0xff, SQLITE_CANTOPEN);
  auto not_created = Database::open(env.root() / "absent.db", kOpenReadWrite);
  ASSERT_FALSE(not_created);
  EXPECT_FALSE(std::filesystem::exists(env.root() / "absent.db"));

  auto db = Database::open(env.root() / "x.db");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->close());
  EXPECT_FALSE(db->exec("SELECT 1"));
}

}  // namespace
}  // namespace orvalo::core::sqlite
