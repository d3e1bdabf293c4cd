/*
 * Runs the opening, migrating and log-emptying code of the history database against real SQLite
 * files in a temporary folder. A typical test builds a file in some earlier state with the
 * helpers, calls open_history_database on the folder, and then judges the result through fresh
 * connections, captured log records or the raw bytes of the file. The helpers reach the file
 * through open_connection, which applies no migration entries, so they can prepare and inspect old
 * or half-migrated files without changing their version. The fixture's folder and path are the
 * state the steps share, and a log capture has to exist before the open whose messages it is to
 * record.
 */
#include "managers/history/database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "logging/log.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::managers::history {
namespace {

namespace fs = std::filesystem;
namespace sqlite = core::sqlite;
using logging::Level;

// Log target that logged() compares exactly; a record with the right text under another target
// does not count as a match.
constexpr std::string_view kTarget = "orvalo_app_lib::managers::history";

// ---- fixture helpers ----

sqlite::Database connect(const fs::path& db_path) {
  // Uses the plain connection call, not open_history_database, so the file keeps whatever version
  // and schema it has.
  auto db = open_connection(db_path);
  EXPECT_TRUE(db) << db.error().message;
  return std::move(*db);
}

// A file as the program would have left it at `version`: entries 1..version applied, user_version
// set, optionally in write-ahead-log mode.
void build_at_version(const fs::path& db_path, int version, bool wal = false) {
  // The connection closes when this helper returns, so the open under test finds no connection of
  // the helper's still holding the file.
  auto db = connect(db_path);
  if (wal) {
    // The journal mode is stored in the file itself, so later connections find the file in
    // write-ahead mode without asking for it again.
    ASSERT_TRUE(db.exec("PRAGMA journal_mode=WAL"));
  }
  // Entries count from 1 but the list from 0: entry 23 is migrations()[22]. Running them straight
  // from the list bypasses the migrating code under test.
  for (int n = 1; n <= version; ++n) ASSERT_TRUE(db.exec(migrations()[n - 1])) << "entry " << n;
  ASSERT_TRUE(db.set_user_version(version));
}

// Opens and closes a connection for each call, so no lock, open statement or transaction reaches
// into the next step of the test. The SQL may hold several statements separated by semicolons.
void exec(const fs::path& db_path, std::string_view sql) {
  auto db = connect(db_path);
  auto done = db.exec(sql);
  ASSERT_TRUE(done) << done.error().message;
}

// Reads the number through a new connection, so it reports what was committed to the file, not
// what an open transaction elsewhere sees.
std::int64_t user_version(const fs::path& db_path) { return connect(db_path).user_version().value(); }

// The schema as the sqlite3 shell's ".schema" prints it.
std::string schema_dump(const fs::path& db_path) {
  auto db = connect(db_path);
  // Rows without SQL are the indexes SQLite makes by itself for UNIQUE and PRIMARY KEY. Ordering
  // by rowid makes the order of creation part of the comparison, so two files with the same
  // objects made in another order give different dumps.
  auto stmt = db.prepare("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid");
  std::string dump;
  while (stmt->step().value()) dump += stmt->get<std::string>(0).value() + ";\n";
  return dump;
}

bool has_column(const fs::path& db_path, std::string_view table, std::string_view column) {
  auto db = connect(db_path);
  return db.query_value<bool>("SELECT COUNT(*) > 0 FROM pragma_table_info(?1) WHERE name = ?2", table, column).value();
}

bool has_table(const fs::path& db_path, std::string_view table) {
  auto db = connect(db_path);
  // SQLite lists virtual tables with type 'table' as well, which is why this also finds the text
  // index named by kHistoryTextIndex.
  return db.query_value<bool>("SELECT COUNT(*) > 0 FROM sqlite_master WHERE type = 'table' AND name = ?1", table)
      .value();
}

// The earlier database layer's tracking table with one row per version, all with `success`.
void add_legacy_tracking(const fs::path& db_path, int up_to, bool success) {
  // Leaves user_version alone. A test that wants the state of the earlier layer has to set it back
  // to 0 itself, since build_at_version has already written a version.
  auto db = connect(db_path);
  ASSERT_TRUE(db.exec(
      "CREATE TABLE _sqlx_migrations (version BIGINT PRIMARY KEY, description TEXT NOT NULL, "
      "installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, success BOOLEAN NOT NULL, "
      "checksum BLOB NOT NULL, execution_time BIGINT NOT NULL)"));
  for (int v = 1; v <= up_to; ++v) {
    // Versions run from 1 to up_to without gaps; a test that needs mixed results adds its odd row
    // afterwards with exec().
    ASSERT_TRUE(db.execute("INSERT INTO _sqlx_migrations (version, description, success, checksum, execution_time) "
                           "VALUES (?1, ?2, ?3, x'00', 1)",
                           v, "step", success));
  }
}

// Matches level, target and the whole message. For the absence of a message the tests use
// capture.contains with a fragment instead, because a negative exact match would also pass when
// the wording merely differs.
bool logged(const logging::LogCapture& capture, Level level, std::string_view message) {
  for (const auto& r : capture.records())
    if (r.level == level && r.target == kTarget && r.message == message) return true;
  return false;
}

// GoogleTest builds a new fixture object for each test, so each starts with its own folder. SetUp
// makes the folder but writes no database, so whatever a test writes to path_ first decides
// whether the open meets a new, an old or a damaged file.
class HistoryDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = env_.root() / "accounts" / "1";
    fs::create_directories(folder_);
    path_ = database_path(folder_);
  }
  testing::TempEnv env_;
  fs::path folder_;
  fs::path path_;
};

// ---- emptying the write-ahead log ----

std::uintmax_t size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // A missing file counts as empty, because a log may be cut to zero bytes or be gone altogether,
  // and both mean that nothing is left in it.
  return ec ? 0 : size;
}

TEST_F(HistoryDatabaseTest, TruncatingTheLogCopiesEveryCommitIntoTheFileAndEmptiesTheLog) {
  ASSERT_TRUE(open_history_database(folder_));
  // This connection stays open through the test. By default SQLite copies and removes the log when
  // the last connection closes, and then there would be nothing left for truncate_log to do.
  auto writer = connect(path_);
  ASSERT_TRUE(writer.exec("CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('kept-after-truncate');"));
  const fs::path log = path_.string() + "-wal";
  // Proves that the commit still sits in the log; without this the size check after the truncate
  // could pass on a log that was never filled.
  ASSERT_GT(size_of(log), 0u);

  ASSERT_TRUE(truncate_log(path_));
  EXPECT_EQ(size_of(log), 0u);
  // Searches the raw bytes of the main file, since a query would find the row just as well if it
  // were still in the log.
  EXPECT_NE(testing::read_file(path_).find("kept-after-truncate"), std::string::npos);
  EXPECT_EQ(connect(path_).query_value<std::string>("SELECT text FROM notes").value(), "kept-after-truncate");
}

TEST_F(HistoryDatabaseTest, AReaderOnAnOlderSnapshotMakesTheTruncateGiveUpAtItsDeadlineLosingNothing) {
  ASSERT_TRUE(open_history_database(folder_));
  auto writer = connect(path_);
  ASSERT_TRUE(writer.exec("CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('one');"));
  auto reader = connect(path_);
  // A plain BEGIN takes no snapshot yet. The count on the next line is the first read and fixes
  // what this reader sees, so it has to come before the second insert.
  ASSERT_TRUE(reader.exec("BEGIN"));
  ASSERT_EQ(reader.query_value<std::int64_t>("SELECT count(*) FROM notes").value(), 1);
  ASSERT_TRUE(writer.exec("INSERT INTO notes VALUES ('two');"));

  // The short deadline keeps the test quick: the reader does not let go during the call, so the
  // truncate can end only by giving up.
  auto busy = truncate_log(path_, std::chrono::milliseconds(300));
  ASSERT_FALSE(busy);
  // The low byte is the primary result code; extended codes add detail above it. For example 517 &
  // 0xff is 5, which is SQLITE_BUSY.
  EXPECT_EQ(busy.error().code & 0xff, SQLITE_BUSY) << busy.error().message;
  EXPECT_EQ(reader.query_value<std::int64_t>("SELECT count(*) FROM notes").value(), 1);  // its snapshot holds

  // Ending the read transaction releases the old snapshot. The same call then succeeds, and the
  // final count of 2 shows that the attempt that gave up lost neither commit.
  ASSERT_TRUE(reader.exec("COMMIT"));
  ASSERT_TRUE(truncate_log(path_));
  EXPECT_EQ(size_of(path_.string() + "-wal"), 0u);
  EXPECT_EQ(connect(path_).query_value<std::int64_t>("SELECT count(*) FROM notes").value(), 2);
}

TEST_F(HistoryDatabaseTest, EveryConnectionOverwritesWhatADeleteRemoves) {
  ASSERT_TRUE(open_history_database(folder_));
  auto db = connect(path_);
  // The setting belongs to a connection, not to the file, so it is read on one that connect()
  // made. The value 2 would mean the fast mode, which leaves old content in freed pages, hence the
  // exact comparison with 1.
  EXPECT_EQ(db.query_value<std::int64_t>("PRAGMA secure_delete").value(), 1);
  // Long enough to spill into overflow pages, which a delete frees whole.
  const std::string secret = "zq-erased-" + std::string(20'000, 'k');
  ASSERT_TRUE(db.exec("CREATE TABLE notes (text TEXT)"));
  // Two rows cover two places: the long text fills overflow pages, while the short one stays
  // inside the table's own page. Both hold the piece searched for below.
  ASSERT_TRUE(db.execute("INSERT INTO notes VALUES (?1), ('short-zq-erased')", secret));
  // Moves the text into the main file first. The check that follows shows that the search can find
  // it there, so that not finding it later means something.
  ASSERT_TRUE(truncate_log(path_));
  ASSERT_NE(testing::read_file(path_).find("zq-erased"), std::string::npos);
  ASSERT_TRUE(db.exec("DELETE FROM notes"));
  // The overwritten pages reach the log first; until they are copied, the main file still holds
  // the old bytes.
  ASSERT_TRUE(truncate_log(path_));
  EXPECT_EQ(testing::read_file(path_).find("zq-erased"), std::string::npos);
}

// A deleted row's text leaves the search's index too once the log is emptied (the checkpoint after
// an erase and at exit): none of its pieces of three characters is left in the file.
TEST_F(HistoryDatabaseTest, EmptyingTheLogDropsWhatDeletedRowsLeftInTheTextIndex) {
  ASSERT_TRUE(open_history_database(folder_));
  auto db = connect(path_);
  // The second text is made of rare letters so that its pieces do not turn up by chance elsewhere
  // in the file; the first row must survive and shows that the file is not simply emptied.
  ASSERT_TRUE(db.exec("INSERT INTO transcription_history (file_name, timestamp, title, transcription_text) VALUES "
                      "('a', 1, 't', 'kept words'), ('b', 2, 't', 'qjxwvqjxwv')"));
  ASSERT_TRUE(truncate_log(path_));
  // Looks for one piece while the row still exists, as proof that the text has reached the main
  // file.
  ASSERT_NE(testing::read_file(path_).find("jxw"), std::string::npos);
  ASSERT_TRUE(db.exec("DELETE FROM transcription_history WHERE file_name = 'b'"));
  ASSERT_TRUE(truncate_log(path_));
  const std::string bytes = testing::read_file(path_);
  // The ten letters of 'qjxwvqjxwv' have eight runs of three, of which five differ: qjx, jxw, xwv,
  // wvq and vqj. Each is searched for separately, since an index may keep pieces even when the
  // whole text is gone.
  for (const std::string_view piece : {"qjx", "jxw", "xwv", "wvq", "vqj"}) EXPECT_EQ(bytes.find(piece), std::string::npos) << piece;
  EXPECT_NE(bytes.find("kept words"), std::string::npos);
  EXPECT_EQ(size_of(path_.string() + "-wal"), 0u);
}

// ---- opening and migrating ----

TEST_F(HistoryDatabaseTest, NewFolderGetsAllEntriesInWalMode) {
  // Made before the open, so that it also catches the messages written at the very start.
  logging::LogCapture capture;
  auto opened = open_history_database(folder_);
  ASSERT_TRUE(opened) << opened.error().message();

  EXPECT_EQ(path_, folder_ / "history.db");
  EXPECT_EQ(user_version(path_), kLatestVersion);
  // Asked on a new connection, which shows that write-ahead mode was stored in the file and was
  // not just set on the connection that did the migrating.
  EXPECT_EQ(connect(path_).query_value<std::string>("PRAGMA journal_mode").value(), "wal");
  EXPECT_TRUE(logged(capture, Level::Info, "Initializing database at " + path_.string()));
  EXPECT_TRUE(logged(capture, Level::Debug, "Database version before migration: 0"));
  // The expected log texts here and in later tests spell out 41, while the version checks use
  // kLatestVersion. Appending an entry therefore means changing these texts too.
  EXPECT_TRUE(logged(capture, Level::Info, "Database migrated from version 0 to 41"));
  EXPECT_FALSE(capture.contains("Migration tracking converted"));
}

TEST_F(HistoryDatabaseTest, FreshSchemaEqualsTheCommittedDump) {
  // Regenerate after appending an entry: sqlite3 <fresh history.db> "SELECT sql || ';' FROM sqlite_master WHERE sql IS NOT NULL
  // ORDER BY rowid" > tests/fixtures/history/schema.sql (".schema" adds words of its own to a virtual table)
  ASSERT_TRUE(open_history_database(folder_));
  const std::string golden = testing::read_file(testing::fixtures_dir() / "history" / "schema.sql");
  // Stops with a clear failure on an empty fixture, before the comparison prints the whole schema
  // as a difference.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(schema_dump(path_), golden);
}

TEST_F(HistoryDatabaseTest, UpToDateFileIsLeftAlone) {
  ASSERT_TRUE(open_history_database(folder_));
  // Gives the file a row of its own, so the byte comparison covers user data as well as an empty
  // schema.
  exec(path_, "INSERT INTO transcription_history (file_name, timestamp, title, transcription_text) "
              "VALUES ('orvalo-1', 1, 't', 'hello')");
  const std::string before = testing::read_file(path_);

  // Created after the first open, whose "Database migrated" message would otherwise break the last
  // check of this test.
  logging::LogCapture capture;
  ASSERT_TRUE(open_history_database(folder_));
  EXPECT_EQ(testing::read_file(path_), before);
  EXPECT_TRUE(logged(capture, Level::Debug, "Database version before migration: 41"));
  EXPECT_TRUE(logged(capture, Level::Debug, "Database already at latest version 41"));
  EXPECT_FALSE(capture.contains("Database migrated"));
}

TEST_F(HistoryDatabaseTest, FileFromANewerBuildRunsInCompatibilityModeUnchanged) {
  // Write-ahead mode is set beforehand because switching to it rewrites bytes in the file's
  // header, and the comparison with the earlier bytes would then fail.
  build_at_version(path_, kLatestVersion, /*wal=*/true);
  // 42 is one more than the last entry this code knows, the smallest version that counts as newer.
  // The extra table stands for a schema change it cannot know about.
  exec(path_, "CREATE TABLE from_the_future (x TEXT); PRAGMA user_version = 42;");
  const std::string before = testing::read_file(path_);

  logging::LogCapture capture;
  auto opened = open_history_database(folder_);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(testing::read_file(path_), before);
  EXPECT_EQ(user_version(path_), 42);
  EXPECT_TRUE(logged(capture, Level::Warn,
                     "Database is at version 42 which is ahead of this binary's known migrations (41). Running in "
                     "compatibility mode \u2014 history features should still work."));
  // The message names the file's version, 42, and not the highest known entry, 41.
  EXPECT_TRUE(logged(capture, Level::Debug, "Database already at latest version 42"));
}

// Finds indexes by name across the whole file, whichever table they belong to.
bool has_index(const fs::path& db_path, std::string_view name) {
  auto db = connect(db_path);
  return db.query_value<bool>("SELECT COUNT(*) > 0 FROM sqlite_master WHERE type = 'index' AND name = ?1", name).value();
}

// Files left by the three previous builds get exactly the entries they lack, and end as a new file.
TEST_F(HistoryDatabaseTest, FilesAtThePreviousVersionsGetExactlyTheEntriesTheyLack) {
  struct Case {
    int version;
    bool meeting_file_index;  // made by entry 39
  };
  // From version 38 the entries 39, 40 and 41 are missing, from 39 the last two, and from 40 just
  // the last. The checks before the open confirm that each file really lacks them.
  for (const Case c : {Case{38, false}, Case{39, true}, Case{40, true}}) {
    SCOPED_TRACE(c.version);
    // The log and shared-memory files have to go with the database, or SQLite could take leftovers
    // of one case for part of the next case's new file.
    fs::remove(path_);
    fs::remove(path_.string() + "-wal");
    fs::remove(path_.string() + "-shm");
    build_at_version(path_, c.version);
    EXPECT_TRUE(has_column(path_, "transcription_history", "synced_from"));
    EXPECT_EQ(has_index(path_, "idx_history_meeting_file"), c.meeting_file_index);
    // Entry 40 makes this index, so of the three cases only the one at version 40 has it before
    // the open.
    EXPECT_EQ(has_index(path_, "idx_history_newest"), c.version >= 40);
    EXPECT_FALSE(has_table(path_, kHistoryTextIndex));
    logging::LogCapture capture;
    ASSERT_TRUE(open_history_database(folder_));
    EXPECT_TRUE(has_index(path_, "idx_history_meeting_file"));
    EXPECT_TRUE(has_index(path_, "idx_history_newest"));
    EXPECT_TRUE(has_table(path_, kHistoryTextIndex));
    EXPECT_TRUE(logged(capture, Level::Info, fmt::format("Database migrated from version {} to 41", c.version)));
    // Compares with the same fixture as a new file does, so an upgraded file must match in wording
    // and in order of creation, not just in which objects it has.
    EXPECT_EQ(schema_dump(path_), testing::read_file(testing::fixtures_dir() / "history" / "schema.sql"));
  }
}

// The list's index added to a file the previous build wrote and used: its rows stay and come in the
// list's order from the index; a file that already has an index of that name (made by hand, or
// the entry run once more) opens all the same.
TEST_F(HistoryDatabaseTest, TheListIndexJoinsAnOlderFileWithItsRowsAndMayAlreadyBeThere) {
  // The first pass has the index made by the open itself; the second finds an index of that name
  // already there.
  for (const bool made_before : {false, true}) {
    SCOPED_TRACE(made_before);
    fs::remove(path_);
    fs::remove(path_.string() + "-wal");
    fs::remove(path_.string() + "-shm");
    build_at_version(path_, 39, /*wal=*/true);
    // Rows as the previous build wrote them: three at one time, one older, one newer.
    exec(path_, "INSERT INTO transcription_history (file_name, timestamp, title, transcription_text) VALUES "
                "('a', 20, 't', 'a'), ('b', 20, 't', 'b'), ('c', 5, 't', 'c'), ('d', 20, 't', 'd'), ('e', 30, 't', 'e')");
    // migrations()[39] is entry 40. It runs here without raising user_version, so the file still
    // says 39 and the open runs the same entry again. Without an existence check in the entry,
    // that second run would fail.
    if (made_before) exec(path_, migrations()[39]);
    ASSERT_EQ(has_index(path_, "idx_history_newest"), made_before);

    auto opened = open_history_database(folder_);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(user_version(path_), kLatestVersion);
    // The entry is harmless run again on a file that has it.
    exec(path_, migrations()[39]);

    auto db = connect(path_);
    EXPECT_EQ(db.query_value<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND "
                                           "tbl_name = 'transcription_history' AND name = 'idx_history_newest'")
                  .value(),
              1);
    // Entries with the same time are ordered by id, newest first. The index has to cover both
    // columns in this direction, or SQLite would need a sort, which the plan check below would
    // show.
    const std::string order_sql = "SELECT id, file_name FROM transcription_history ORDER BY timestamp DESC, id DESC";
    std::string plan;
    // Column 3 of the query plan is its readable detail text; the columns before it are numbers.
    // The detail names the index in use and mentions a temporary B-tree when rows have to be
    // sorted.
    auto explain = db.prepare("EXPLAIN QUERY PLAN " + order_sql);
    ASSERT_TRUE(explain);
    while (explain->step().value()) plan += explain->get<std::string>(3).value() + "\n";
    EXPECT_NE(plan.find("idx_history_newest"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;  // no sort of the rows
    std::string names;
    auto rows = db.prepare(order_sql);
    ASSERT_TRUE(rows);
    while (rows->step().value()) names += rows->get<std::string>(1).value();
    // The ids follow the order of insertion, 1 to 5. Time 30 gives e; time 20 gives d, b and a by
    // falling id 4, 2 and 1; time 5 gives c last.
    EXPECT_EQ(names, "edbac");
  }
}

// The search's text index joins a file the previous build wrote, filled with the rows it holds;
// a file already at the index's version opens as it is, index and all.
TEST_F(HistoryDatabaseTest, TheTextIndexJoinsAnOlderFileFilledWithItsRows) {
  build_at_version(path_, 40, /*wal=*/true);
  // The searched words sit in five different columns: title, transcription_text,
  // post_processed_text, app_name and agent_response. A column left out of the index, or not
  // filled from the existing rows, makes one of the searches below come back empty.
  exec(path_, "INSERT INTO transcription_history (file_name, timestamp, title, transcription_text, post_processed_text, "
              "app_name, agent_response, is_agent) VALUES "
              "('a', 1, 'Standup', 'raw apricot', NULL, NULL, NULL, 0), "
              "('b', 2, 't', 'x', 'Polished BANANA', 'Mousepad', NULL, 0), "
              "('c', 3, 't', 'q', NULL, NULL, '[{\"a\":\"cherry\"}]', 1)");
  auto opened = open_history_database(folder_);
  ASSERT_TRUE(opened) << opened.error().message();
  ASSERT_EQ(user_version(path_), kLatestVersion);

  // Takes the row ids from the index and the names from the table, and joins the names in id
  // order, so two hits on a and c would read "ac". group_concat over no rows is NULL, which ifnull
  // turns into an empty text. The phrase carries its own double quotes, which make it one literal
  // string in the search syntax.
  const auto matches = [&](std::string_view phrase) {
    auto db = connect(path_);
    return db
        .query_value<std::string>(fmt::format("SELECT ifnull(group_concat(file_name, ''), '') FROM (SELECT file_name "
                                              "FROM transcription_history WHERE id IN (SELECT rowid FROM {0} WHERE {0} "
                                              "MATCH ?1) ORDER BY id)",
                                              kHistoryTextIndex),
                                  phrase)
        .value();
  };
  const auto agrees = [&] {
    auto db = connect(path_);
    // An insert into the column named like the table is a command to the full-text engine and
    // stores no row. With rank 1 the check also compares the index with the rows of the table it
    // indexes, and the statement fails if they disagree.
    auto checked = db.exec(fmt::format("INSERT INTO {0} ({0}, rank) VALUES ('integrity-check', 1)", kHistoryTextIndex));
    EXPECT_TRUE(checked) << checked.error().message;
  };
  agrees();
  EXPECT_EQ(connect(path_).query_value<std::int64_t>("SELECT COUNT(*) FROM transcription_history").value(), 3);
  EXPECT_EQ(matches("\"apricot\""), "a");
  EXPECT_EQ(matches("\"standup\""), "a");
  // The row holds 'BANANA' in capitals, so this hit also shows that the search ignores case.
  EXPECT_EQ(matches("\"banana\""), "b");
  EXPECT_EQ(matches("\"mousepad\""), "b");
  EXPECT_EQ(matches("\"cherry\""), "c");

  // Taken after the searches and the check, so that the second open is the one step between the
  // two byte comparisons.
  const std::string before = testing::read_file(path_);
  logging::LogCapture capture;
  ASSERT_TRUE(open_history_database(folder_));
  EXPECT_EQ(testing::read_file(path_), before);
  EXPECT_TRUE(logged(capture, Level::Debug, "Database already at latest version 41"));
  agrees();
}

// ---- the earlier layer's tracking table ----

TEST_F(HistoryDatabaseTest, EarlierLayerTrackingBecomesTheSchemaVersion) {
  // Builds the schema of version 9 and then sets user_version back to 0: the tables are there, but
  // the version says that nothing was applied. Just the tracking table can tell how far the file
  // got.
  build_at_version(path_, 9);
  exec(path_, "PRAGMA user_version = 0;"
              "INSERT INTO transcription_history (file_name, timestamp, title, transcription_text) "
              "VALUES ('orvalo-5', 5, 'kept', 'old words');");
  add_legacy_tracking(path_, 9, /*success=*/true);

  logging::LogCapture capture;
  auto opened = open_history_database(folder_);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(user_version(path_), kLatestVersion);
  EXPECT_TRUE(logged(capture, Level::Info, "Migrating from sqlx migrations (version 9) to user_version migrations"));
  EXPECT_TRUE(logged(capture, Level::Info, "Migration tracking converted: user_version set to 9"));
  // The version is read after the conversion, so migrating starts from 9 and runs entries 10 to
  // 41. Starting from 0 would fail on columns that already exist.
  EXPECT_TRUE(logged(capture, Level::Debug, "Database version before migration: 9"));
  EXPECT_TRUE(logged(capture, Level::Info, "Database migrated from version 9 to 41"));
  // The row was inserted without a kind, so 'dictation' was filled in by the schema, while the
  // title shows that the old row was kept.
  EXPECT_EQ(connect(path_).query_value<std::string>("SELECT title || '/' || kind FROM transcription_history").value(),
            "kept/dictation");
  // The tracking table stays as it was.
  EXPECT_EQ(connect(path_).query_value<std::int64_t>("SELECT COUNT(*) FROM _sqlx_migrations").value(), 9);
  EXPECT_EQ(schema_dump(path_).find("CREATE TABLE _sqlx_migrations") != std::string::npos, true);
}

TEST_F(HistoryDatabaseTest, EarlierLayerConversionTakesTheHighestSuccessfulVersion) {
  // The tables stand at version 3, and the tracking table also lists a failed step 4. Taking the
  // highest row regardless of success would give 4, and entry 4 would be skipped.
  build_at_version(path_, 3);
  exec(path_, "PRAGMA user_version = 0;");
  add_legacy_tracking(path_, 3, true);
  exec(path_, "INSERT INTO _sqlx_migrations (version, description, success, checksum, execution_time) "
              "VALUES (4, 'failed', 0, x'00', 1)");
  ASSERT_TRUE(open_history_database(folder_));
  EXPECT_EQ(user_version(path_), kLatestVersion);
  EXPECT_TRUE(has_column(path_, "transcription_history", "is_agent"));
}

TEST_F(HistoryDatabaseTest, EarlierLayerTrackingIsIgnoredOnceASchemaVersionExists) {
  // Entries 6 to 9 have not run here. If the tracking table's 9 were believed, they would be
  // skipped for good, and the column checked at the end would be missing.
  build_at_version(path_, 5);  // user_version 5, but the tracking table claims 9
  add_legacy_tracking(path_, 9, true);
  logging::LogCapture capture;
  ASSERT_TRUE(open_history_database(folder_));
  EXPECT_FALSE(capture.contains("Migration tracking converted"));
  EXPECT_TRUE(logged(capture, Level::Info, "Database migrated from version 5 to 41"));
  EXPECT_TRUE(has_column(path_, "transcription_history", "app_name"));  // entry 7 ran
}

TEST_F(HistoryDatabaseTest, EarlierLayerWithOnlyFailedRowsFailsOnTheFirstExistingColumn) {
  // No row counts as successful, so nothing is converted and migrating starts at entry 1. That
  // entry passes on the existing table, and entry 2 then fails because its column is already
  // there.
  build_at_version(path_, 9);
  exec(path_, "PRAGMA user_version = 0;");
  add_legacy_tracking(path_, 9, /*success=*/false);

  logging::LogCapture capture;
  auto opened = open_history_database(folder_);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, OpenError::Kind::Migration);
  EXPECT_EQ(opened.error().entry, 2);
  // The list counts from 0, so migrations()[1] is entry 2. The error carries the statement itself,
  // which message() puts after the cause.
  EXPECT_EQ(opened.error().sql, migrations()[1]);
  EXPECT_EQ(opened.error().message(),
            "Migration 2 failed: duplicate column name: post_processed_text (SQL: ALTER TABLE transcription_history "
            "ADD COLUMN post_processed_text TEXT;)");
  EXPECT_FALSE(capture.contains("Migration tracking converted"));
  EXPECT_FALSE(capture.contains("Database migrated"));
  EXPECT_EQ(user_version(path_), 0);
}

// ---- failures roll back ----

TEST_F(HistoryDatabaseTest, FailingEntryRollsBackEveryPendingEntry) {
  // Entries 23 to 36 succeed before 37 meets the table made below, so a rollback of just the
  // failing entry would leave clear traces. The folder 'business' in small letters is one: entry
  // 23 would rewrite it.
  build_at_version(path_, 22);
  exec(path_, "INSERT INTO meetings (id, title, started_at, folder) VALUES ('mtg-1', 'm', 1, 'business');"
              // A table that entry 37 creates without an existence check.
              "CREATE TABLE sync_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
              "INSERT INTO sync_meta VALUES ('history_sync_id', 'abc');");
  // Taken after the obstacle is created, since that table belongs to the state the rollback has to
  // restore.
  const std::string schema_before = schema_dump(path_);

  auto opened = open_history_database(folder_);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().entry, 37);
  EXPECT_NE(opened.error().message().find("table sync_meta already exists"), std::string::npos);
  EXPECT_NE(opened.error().message().find("CREATE TABLE sync_meta"), std::string::npos);

  // Version, schema and rows are as before: entries 23 to 36 were undone with 37.
  EXPECT_EQ(user_version(path_), 22);
  EXPECT_EQ(schema_dump(path_), schema_before);
  // Entry 23 had already changed this to 'Business' before the failure, so the old spelling shows
  // that changes to rows are undone along with changes to the schema.
  EXPECT_EQ(connect(path_).query_value<std::string>("SELECT folder FROM meetings").value(), "business");
  EXPECT_FALSE(connect(path_).in_transaction());

  // The next start tries again once the obstacle is gone.
  exec(path_, "DROP TABLE sync_meta;");
  // The failed run left version 22 behind, so this one starts again at entry 23 and now gets
  // through entry 37.
  ASSERT_TRUE(open_history_database(folder_));
  EXPECT_EQ(user_version(path_), kLatestVersion);
  EXPECT_EQ(connect(path_).query_value<std::string>("SELECT folder FROM meetings").value(), "Business");
}

TEST_F(HistoryDatabaseTest, FailureOnANewFileLeavesNoTablesOfEarlierEntries) {
  // The file holds one table and has version 0, so it is migrated from entry 1 and fails at entry
  // 36, which makes a table of this name. Even the tables of the first entries must be gone
  // afterwards.
  exec(path_, "CREATE TABLE last_local_dictation (x INTEGER);");
  auto opened = open_history_database(folder_);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().entry, 36);
  EXPECT_EQ(user_version(path_), 0);
  EXPECT_FALSE(has_table(path_, "transcription_history"));
  EXPECT_FALSE(has_table(path_, "meetings"));
}

TEST_F(HistoryDatabaseTest, UnopenableFileIsAnOpenError) {
  fs::create_directories(path_);  // a folder where the file should be
  auto opened = open_history_database(folder_);
  ASSERT_FALSE(opened);
  // A path that cannot be opened is reported as an error of its own kind. It is not handled like a
  // damaged file, which would be moved aside and replaced.
  EXPECT_EQ(opened.error().kind, OpenError::Kind::Open);
  EXPECT_TRUE(opened.error().message().starts_with("Failed to open database: "));
}

TEST_F(HistoryDatabaseTest, NotADatabaseIsKeptByteForByteBesideANewOne) {
  // Without the header text that SQLite expects at the start, these bytes are refused as a
  // database.
  testing::write_file(path_, std::string(4096, 'x'));
  auto opened = open_history_database(folder_);
  ASSERT_TRUE(opened) << opened.error().message();
  ASSERT_TRUE(opened->recovered);
  // The result names the file the old bytes were moved to, so a caller can tell the user where
  // they are.
  EXPECT_EQ(testing::read_file(opened->kept_as), std::string(4096, 'x'));
  EXPECT_EQ(user_version(path_), kLatestVersion);
}

// ---- connections ----

TEST_F(HistoryDatabaseTest, ConnectionsWaitOutAShortLockAndTakeUriNames) {
  ASSERT_TRUE(open_history_database(folder_));
  auto writer = connect(path_);
  auto reader = connect(path_);
  // SQLite returns no mutex for a connection opened without its own locking. Such a connection
  // must not be used by two threads at once, which is why this test gives the writer and the
  // reader one each.
  EXPECT_EQ(sqlite3_db_mutex(reader.handle()), nullptr);  // no per-connection mutex
  {
    // Immediate mode takes the write lock at once instead of at the first write, so the lock is
    // certainly held from here on.
    auto lock = sqlite::Transaction::begin(writer, sqlite::TransactionMode::Immediate);
    ASSERT_TRUE(lock);
    ASSERT_TRUE(writer.execute("INSERT INTO sync_meta (key, value) VALUES ('a', '1')"));
    // With write-ahead logging a reader is not blocked by the open write transaction.
    EXPECT_EQ(reader.query_value<std::int64_t>("SELECT COUNT(*) FROM sync_meta").value(), 0);
    // The thread commits on the writer's connection while this thread uses the reader's, so
    // neither connection is used by both at the same time.
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_TRUE(lock->commit());
    });
    // A second writer waits for the lock instead of failing at once.
    auto waited = reader.execute("INSERT INTO sync_meta (key, value) VALUES ('b', '2')");
    // The thread holds references to locals of this block and has to end before they go. A
    // std::thread destroyed without a join would also end the whole program.
    release.join();
    EXPECT_TRUE(waited) << waited.error().message;
  }
  // Both rows are there: the writer's, committed after about 100 ms, and the one that waited for
  // it.
  EXPECT_EQ(reader.query_value<std::int64_t>("SELECT COUNT(*) FROM sync_meta").value(), 2);

  // The "file:" prefix makes SQLite read the rest as a URI; the failing delete below shows that
  // the mode parameter was obeyed and not taken as part of a file name.
  auto by_uri = open_connection("file:" + path_.string() + "?mode=ro");
  ASSERT_TRUE(by_uri);
  EXPECT_FALSE(by_uri->execute("DELETE FROM sync_meta"));  // read-only through the URI parameter
}

// ---- schema constraints ----

TEST_F(HistoryDatabaseTest, ConstraintsOfTheFinalSchema) {
  ASSERT_TRUE(open_history_database(folder_));
  auto db = connect(path_);
  // Slot 1 is accepted and slot 2 is refused by the table's CHECK, so the pair tests the rule from
  // both sides.
  EXPECT_TRUE(db.execute("INSERT INTO last_local_dictation (slot, history_id) VALUES (1, 5)"));
  auto second = db.execute("INSERT INTO last_local_dictation (slot, history_id) VALUES (2, 6)");
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message.find("CHECK constraint failed"), std::string::npos);

  // An empty optional is stored as NULL. A UNIQUE column accepts any number of NULLs, so rows that
  // were not synced do not collide, while the same source given twice does.
  const auto insert = [&](std::optional<std::string> synced_from) {
    return db.execute("INSERT INTO transcription_history (file_name, timestamp, title, transcription_text, "
                      "synced_from) VALUES ('f', 1, 't', 'x', ?1)",
                      synced_from);
  };
  EXPECT_TRUE(insert(std::nullopt));
  EXPECT_TRUE(insert(std::nullopt));
  EXPECT_TRUE(insert("device-a:1"));
  auto duplicate = insert("device-a:1");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().message, "UNIQUE constraint failed: transcription_history.synced_from");

  // Defaults of a row that names only the required columns.
  ASSERT_TRUE(db.execute("INSERT INTO meetings (id, title, started_at) VALUES ('mtg-1', 'm', 1)"));
  // The nine columns joined in order: unknown, general, recording, [], [], {}, [], 0, 0. Joining
  // with || gives NULL as soon as one part is NULL, so this also shows that each of them has a
  // default.
  EXPECT_EQ(db.query_value<std::string>(
                    "SELECT source || template_id || status || sections || participants || speaker_names || "
                    "zoom_roster || duration_ms || share_consent FROM meetings")
                .value(),
            "unknowngeneralrecording[][]{}[]00");
  ASSERT_TRUE(db.execute("INSERT INTO transcription_history (file_name, timestamp, title, transcription_text) "
                         "VALUES ('g', 2, 't', 'x')"));
  EXPECT_EQ(db.query_value<std::string>("SELECT kind || saved || is_agent FROM transcription_history "
                                        "WHERE file_name = 'g'")
                .value(),
            "dictation00");
}

// ---- data entries ----

TEST_F(HistoryDatabaseTest, Entry23NormalisesTheSpellingOfTheTwoStandardFolders) {
  // Version 22 is the last state before entry 23. The later entries run as well during the open,
  // so the results also have to survive those.
  build_at_version(path_, 22);
  struct Case {
    std::optional<std::string> folder;
    std::optional<std::string> expected;
  };
  // Just the two whole words are respelled, in whatever mix of capitals. A longer word, a leading
  // space, another folder name and a missing folder stay as they are.
  const std::vector<Case> cases = {
      {"business", "Business"},   {"BUSINESS", "Business"},   {"Business", "Business"},
      {"personal", "Personal"},   {"PeRsOnAl", "Personal"},   {"Personal", "Personal"},
      {"businesses", "businesses"}, {" business", " business"}, {"Work", "Work"},
      {std::nullopt, std::nullopt},
  };
  {
    auto db = connect(path_);
    // The position in the list becomes the id, m0, m1 and so on, so the loop after the open can
    // match each row with its case again.
    for (std::size_t i = 0; i < cases.size(); ++i)
      ASSERT_TRUE(db.execute("INSERT INTO meetings (id, title, started_at, folder) VALUES (?1, 't', 1, ?2)",
                             fmt::format("m{}", i), cases[i].folder));
  }
  ASSERT_TRUE(open_history_database(folder_));
  auto db = connect(path_);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Read as an optional, so that a folder that is still NULL can be told apart from one that
    // became an empty text.
    EXPECT_EQ(db.query_value<std::optional<std::string>>("SELECT folder FROM meetings WHERE id = ?1",
                                                         fmt::format("m{}", i))
                  .value(),
              cases[i].expected)
        << "folder " << cases[i].folder.value_or("NULL");
  }
}

TEST_F(HistoryDatabaseTest, Entry26MarksMeetingsWithNotesAsCloud) {
  build_at_version(path_, 25);
  struct Case {
    std::string sections;
    std::optional<std::string> captured_mode;
    std::optional<std::string> expected;
  };
  // Sections count as notes unless the text is empty or exactly "[]". The comparison is on the
  // text and not on the parsed list, so "[ ]" with a space is marked as cloud. A mode that is
  // already set, like "device", is kept.
  const std::vector<Case> cases = {
      {"[{\"title\":\"Summary\"}]", std::nullopt, "cloud"},
      {"[]", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"[{\"title\":\"Summary\"}]", "device", "device"},
      {"[ ]", std::nullopt, "cloud"},
  };
  {
    auto db = connect(path_);
    for (std::size_t i = 0; i < cases.size(); ++i)
      ASSERT_TRUE(db.execute(
          "INSERT INTO meetings (id, title, started_at, sections, captured_mode) VALUES (?1, 't', 1, ?2, ?3)",
          fmt::format("m{}", i), cases[i].sections, cases[i].captured_mode));
  }
  ASSERT_TRUE(open_history_database(folder_));
  auto db = connect(path_);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(db.query_value<std::optional<std::string>>("SELECT captured_mode FROM meetings WHERE id = ?1",
                                                         fmt::format("m{}", i))
                  .value(),
              cases[i].expected)
        << "sections " << cases[i].sections;
  }
}

TEST_F(HistoryDatabaseTest, Entry35TakesUploadStartTimesFromTheirIdsWithinBounds) {
  build_at_version(path_, 34);
  // Whole seconds, rounded down: at 1700000000.9 s this is 1700000000, and the bound below becomes
  // 1700000060000.
  const std::int64_t now_s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::int64_t upper = now_s * 1000 + 60000;  // SQLite's clock can only be later than ours
  // Pads the number to the 13 digits that the entry looks for: 978307200000 has 12 digits and
  // becomes "mtg-0978307200000".
  const auto id = [](std::int64_t ms) { return fmt::format("mtg-{:013d}", ms); };
  constexpr std::int64_t kOld = 5000;  // the wrong start time every fixture row begins with

  struct Case {
    std::string source;
    std::string id;
    std::int64_t expected_started_at;
    // False for a meeting whose start is corrected while its history row keeps the old time.
    bool history_redated = true;  // when the start changed
  };
  const std::vector<Case> cases = {
      {"upload", "mtg-1700000000000", 1700000000000},
      // 2001-01-01 exactly: included. Its history row keeps its time: "mtg-" and the number read
      // from the id drops the leading zero, so the id no longer names that start exactly.
      {"upload", id(978307200000), 978307200000, false},
      {"upload", id(978307199999), kOld},          // one millisecond earlier
      {"upload", id(upper), upper},                // one minute ahead: included
      {"upload", id(upper + 3600000), kOld},       // further in the future
      {"upload", "mtg-17000000000a0", kOld},       // a letter among the digits
      {"upload", "mtg-170000000000", kOld},        // 12 digits
      {"upload", "mtg-17000000000000", kOld},      // 14 digits
      {"upload", "MTG-1700000000000", kOld},       // prefix in capitals
      {"upload", "mtg--700000000000", kOld},       // a sign is not a digit
      {"recording", "mtg-1700000000001", kOld},    // not an upload
  };
  {
    auto db = connect(path_);
    // Each case gets a meeting and two history rows of the same name, one of them a dictation. An
    // update that matched on the name alone would change both rows.
    for (const auto& c : cases) {
      ASSERT_TRUE(db.execute("INSERT INTO meetings (id, title, source, started_at) VALUES (?1, 't', ?2, ?3)", c.id,
                             c.source, kOld));
      // Each meeting's history row, plus a dictation row that happens to carry the same name.
      ASSERT_TRUE(db.execute("INSERT INTO transcription_history (file_name, timestamp, title, transcription_text, "
                             "kind) VALUES (?1, 7, 't', 'x', 'meeting'), (?1, 7, 't', 'x', 'dictation')",
                             c.id));
    }
  }
  ASSERT_TRUE(open_history_database(folder_));

  auto db = connect(path_);
  for (const auto& c : cases) {
    EXPECT_EQ(db.query_value<std::int64_t>("SELECT started_at FROM meetings WHERE id = ?1", c.id).value(),
              c.expected_started_at)
        << c.id;
    // Meeting starts are in milliseconds and history times in seconds: a start of 1700000000000 is
    // expected as 1700000000. Where nothing is redated, the 7 from the insert must still be there.
    const bool redated = c.expected_started_at != kOld && c.history_redated;
    const std::int64_t expected_ts = redated ? c.expected_started_at / 1000 : 7;
    EXPECT_EQ(db.query_value<std::int64_t>(
                    "SELECT timestamp FROM transcription_history WHERE file_name = ?1 AND kind = 'meeting'", c.id)
                  .value(),
              expected_ts)
        << c.id;
    // The dictation row must keep its time in every case, including those where the meeting row of
    // the same name was redated.
    EXPECT_EQ(db.query_value<std::int64_t>(
                    "SELECT timestamp FROM transcription_history WHERE file_name = ?1 AND kind = 'dictation'", c.id)
                  .value(),
              7)
        << c.id;
  }
}

TEST_F(HistoryDatabaseTest, Entry35RedatesHistoryOfUploadsWhoseStartAlreadyMatched) {
  // The meeting's start already equals the number in its id, so the entry has nothing to correct
  // there. Its history row must be redated all the same: 1600000000999 ms divided by 1000 and
  // rounded down is 1600000000.
  build_at_version(path_, 34);
  exec(path_,
       "INSERT INTO meetings (id, title, source, started_at) VALUES ('mtg-1600000000999', 't', 'upload', "
       "1600000000999);"
       "INSERT INTO transcription_history (file_name, timestamp, title, transcription_text, kind) "
       "VALUES ('mtg-1600000000999', 1, 't', 'x', 'meeting');");
  ASSERT_TRUE(open_history_database(folder_));
  EXPECT_EQ(connect(path_).query_value<std::int64_t>("SELECT timestamp FROM transcription_history").value(),
            1600000000);
}

// ---- damaged files ----

std::vector<fs::path> set_aside(const fs::path& folder) {
  // Collects everything moved aside, companions included, since they share the prefix.
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().starts_with("history.db.corrupt-")) out.push_back(e.path());
  // A directory is listed in no particular order. Sorted, the plain name comes first because it is
  // a prefix of the others, followed by "-shm" and "-wal".
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(HistoryDatabaseTest, DamagedFileIsSetAsideWithItsCompanionsAndReplaced) {
  // The cause is compared as the start of the text in the log message, so an empty one accepts
  // whatever reason is reported.
  struct Case {
    const char* what;
    std::function<std::string(const fs::path&)> damage;  // writes the damaged file, answers its bytes
    std::string cause;
  };
  const Case cases[] = {
      // Not a database at all (and no write-ahead-log header, so SQLite leaves the log alone).
      {"bytes that are no database",
       [](const fs::path& p) {
         std::string junk(4096, 'x');
         // A fixed formula fills the bytes from 200 on, so each run tests exactly the same
         // content. The start of the file stays 'x' and so is not a SQLite header.
         for (std::size_t i = 200; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 2654435761u) >> 13);
         testing::write_file(p, junk);
         return junk;
       },
       "Failed to set journal mode: file is not a database"},
      {"first page garbled after the header",
       [](const fs::path& p) {
         build_at_version(p, kLatestVersion);
         std::string bytes = testing::read_file(p);
         // The header of a SQLite file takes up the first 100 bytes and stays intact here. The
         // file is thus still recognised as a database, and the damage shows when its first page
         // is read.
         for (std::size_t i = 100; i < 4096 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
         testing::write_file(p, bytes);
         return bytes;
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left, including the files it moved aside, which would
    // otherwise add to the counts below.
    for (const auto& e : fs::directory_iterator(folder_)) fs::remove_all(e.path());
    // The damage comes before the log is written, because the second case builds a real database
    // at this path and SQLite would meet the old log while doing so.
    const std::string bytes = c.damage(path_);
    // (A journal SQLite cannot use it deletes itself; a log stays for us to keep.)
    testing::write_file(path_.string() + "-wal", "old log");
    logging::LogCapture capture;
    auto opened = open_history_database(folder_);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_TRUE(opened->recovered);
    const auto kept = set_aside(folder_);
    // The database, the log, and the shared-memory index SQLite made for the log.
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0], opened->kept_as);
    EXPECT_EQ(kept[1], opened->kept_as.string() + "-shm");
    EXPECT_EQ(kept[2], opened->kept_as.string() + "-wal");
    EXPECT_EQ(testing::read_file(kept[0]), bytes);
    EXPECT_EQ(testing::read_file(kept[2]), "old log");
    // The new database may have a log of its own, but the old one must not be left beside it,
    // where SQLite would take it for the new file's.
    EXPECT_FALSE(fs::exists(path_.string() + "-wal") && testing::read_file(path_.string() + "-wal") == "old log");
    EXPECT_EQ(user_version(path_), kLatestVersion);
    std::vector<std::string> errors;
    for (const auto& r : capture.records())
      if (r.level == Level::Error) errors.push_back(r.message);
    // One error for the whole recovery: the reason and the place where the old file is kept stand
    // in the same message.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("history.db is damaged (" + c.cause)) << errors[0];
    EXPECT_TRUE(errors[0].ends_with("); kept it as " + opened->kept_as.filename().string() +
                                    " and started a new, empty history"))
        << errors[0];

    // The replacement has to be a sound file: a second open recovers nothing and moves nothing
    // more aside.
    auto again = open_history_database(folder_);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->recovered);
    EXPECT_EQ(set_aside(folder_).size(), 3u);
  }
}

TEST_F(HistoryDatabaseTest, BusyDatabaseFailsAsBeforeAndStaysInPlace) {
  build_at_version(path_, kLatestVersion);
  auto holder = connect(path_);
  // The file was built without write-ahead mode, so an exclusive transaction keeps readers out as
  // well, and the open cannot even read the version.
  ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE"));
  auto opened = open_history_database(folder_);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().cause.code & 0xff, SQLITE_BUSY) << opened.error().message();
  // A lock is no damage. If a busy file were treated as a damaged one, a good history would be
  // moved aside and replaced by an empty one.
  EXPECT_TRUE(set_aside(folder_).empty());
  // With the lock released, the version can be read again from the same file in the same place.
  ASSERT_TRUE(holder.exec("ROLLBACK"));
  EXPECT_EQ(user_version(path_), kLatestVersion);
}

}  // namespace
}  // namespace orvalo::managers::history
