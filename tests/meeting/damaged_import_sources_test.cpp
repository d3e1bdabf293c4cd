// Damaged sources for the desktop-data imports: byte-flipped Granola caches and Wispr Flow
// databases (fixed seed) end in a report or an error, and every meeting written is whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <map>
#include <random>
#include <string>

#include "import_fixture.h"
#include "managers/meeting/granola_cache_import.h"
#include "managers/meeting/wispr_import.h"

namespace orvalo::managers::meeting {
namespace {

namespace fs = std::filesystem;
namespace sqlite = ::orvalo::core::sqlite;
using nlohmann::json;
using testing::ImportFixture;
using testing::StoredSegment;

// Copies a sound source, inverts a few random bits in it and hands it to an import, then compares
// the import's report with the rows in the meeting tables. Each round of the two byte-flip tests
// writes the damaged file, empties the tables, imports, and ends as an error with no meetings or
// as a report whose counts match the database. One generator runs through all rounds of a test, so
// a round's damage depends on every draw before it. A separate test puts FIFOs where the files
// belong and runs the imports on threads with a deadline.
std::string flip_bytes(std::string bytes, std::mt19937& rng, int flips) {
  // The input must not be empty: with size 0 the upper bound would wrap round to the largest
  // size_t.
  std::uniform_int_distribution<std::size_t> at(0, bytes.size() - 1);
  std::uniform_int_distribution<int> bit(0, 7);
  // One bit changes per flip: bit 5 gives the mask 32, which turns 'a' (0x61) into 'A' (0x41). Two
  // flips can hit the same bit and cancel out, so a round may leave the bytes as they were.
  for (int i = 0; i < flips; ++i) bytes[at(rng)] ^= static_cast<char>(1 << bit(rng));
  return bytes;
}

void clear_meetings(const ImportFixture& f) { f.exec("DELETE FROM meetings; DELETE FROM meeting_segments;"); }

// A FIFO in the place of the Granola cache or of the Wispr Flow database is refused at once, not
// waited on. Should an import wait regardless, the FIFO's other end is opened after the deadline so
// that it ends, and the test fails.
TEST(DamagedImportSources, AFifoInPlaceOfTheDataIsRefusedAtOnce) {
  ImportFixture f;
  const fs::path cache = f.env.home() / "Library/Application Support/Granola/cache-v4.json";
  const fs::path wispr = f.env.home() / "Library/Application Support/Wispr Flow/flow.sqlite";
  for (const auto& fifo : {cache, wispr}) {
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  }
  const struct {
    const char* name;
    fs::path fifo;
    std::function<std::expected<GranolaImportReport, std::string>(const ImportTarget&)> import;
  } cases[] = {{"granola", cache, read_granola_cache}, {"wispr", wispr, read_wispr_meetings}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The thread is detached and may still be inside set_value when get() returns here, so both
    // sides share ownership of the promise.
    auto answer = std::make_shared<std::promise<std::string>>();
    auto done = answer->get_future();
    std::thread([answer, import = c.import, target = f.target()] {
      auto report = import(target);
      // Success becomes the text "imported", which differs from the expected refusal, so the one
      // comparison below also catches an import that accepted the FIFO.
      answer->set_value(report ? std::string("imported") : report.error());
    }).detach();
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the import still waits on the FIFO";
      while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        // A non-blocking open for writing fails while no reader has the FIFO open, hence the
        // repeated tries. Once it succeeds, a blocked reader's open returns, and the immediate
        // close gives it end of file.
        if (const int w = ::open(c.fifo.c_str(), O_WRONLY | O_NONBLOCK); w >= 0) ::close(w);
      }
    }
    EXPECT_EQ(done.get(), "not a regular file");
  }
  EXPECT_EQ(f.table_count("meetings"), 0);
}

TEST(DamagedImportSources, ByteFlippedGranolaCaches) {
  json documents = json::object(), transcripts = json::object();
  for (int d = 0; d < 4; ++d) {
    const std::string id = "doc-" + std::to_string(d);
    documents[id] = {{"title", "Meeting " + std::to_string(d)},
                     {"created_at", "2024-03-05T10:30:00Z"},
                     {"notes_markdown", "# Notes\nline " + std::to_string(d)}};
    json entries = json::array();
    for (int s = 0; s < 5; ++s)
      entries.push_back({{"text", "words " + std::to_string(s)}, {"start_timestamp", 100.0 + s}, {"source", "mic"}});
    transcripts[id] = entries;
  }
  // The state is dumped to text and stored as a string under "cache", so it is JSON inside JSON. A
  // flip can break the outer document, the inner one, or merely a value in it.
  const std::string pristine = json{{"cache", json{{"state", {{"documents", documents}, {"transcripts", transcripts}}}}.dump()}}.dump();

  ImportFixture f;
  const fs::path file = f.env.home() / "Library/Application Support/Granola/cache-v4.json";
  std::mt19937 rng(20260501);
  int reports = 0, errors = 0;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const std::string damaged = flip_bytes(pristine, rng, 1 + round % 3);
    testing::write_file(file, damaged);
    // Rows left from the round before would be counted against this round's report.
    clear_meetings(f);
    auto report = read_granola_cache(f.target());
    if (!report) {
      ++errors;
      EXPECT_FALSE(report.error().empty());
      EXPECT_EQ(f.table_count("meetings"), 0);
      EXPECT_EQ(f.table_count("meeting_segments"), 0);
      continue;
    }
    ++reports;
    EXPECT_EQ(report->imported + report->skipped + report->failed, report->total_found);
    ASSERT_EQ(f.table_count("meetings"), report->imported);
    // Each meeting written carries every segment its document yields.
    auto rows = granola_meeting_rows(damaged, f.clock).value();
    // The damaged text is parsed a second time to learn what should have been stored. Rows without
    // a stored meeting add nothing to the sum, so segments written for a skipped or failed meeting
    // make the total below differ.
    std::size_t expected_segments = 0;
    for (const auto& row : rows) {
      if (!f.meeting(row.id)) continue;
      std::vector<StoredSegment> expected;
      for (const auto& s : row.segments) expected.push_back({s.speaker, s.start_ms, s.end_ms, s.text});
      EXPECT_EQ(f.segments(row.id), expected) << row.id;
      expected_segments += expected.size();
    }
    EXPECT_EQ(f.table_count("meeting_segments"), static_cast<std::int64_t>(expected_segments));
  }
  // Both outcomes occur, so the rounds test something.
  EXPECT_GT(reports, 10);
  EXPECT_GT(errors, 10);
}

TEST(DamagedImportSources, ByteFlippedWisprDatabases) {
  ImportFixture f;
  const fs::path db_path = f.env.home() / "Library/Application Support/Wispr Flow/flow.sqlite";
  fs::create_directories(db_path.parent_path());
  {
    // The inner scope ends the connection before the file's bytes are read as the pristine copy.
    auto db = sqlite::Database::open(db_path).value();
    ASSERT_TRUE(db.exec(
        "CREATE TABLE Meetings (id TEXT, title TEXT, createdAt TEXT, endedAt INTEGER, participantNames TEXT, "
        "summary TEXT, notes TEXT, isDeleted INTEGER DEFAULT 0, isTourDemo INTEGER DEFAULT 0)"));
    for (int i = 0; i < 12; ++i) {
      // The two times differ in form: 14:03:27.512 +0200 is 12:03:27.512 UTC, and 1714651467512 is
      // 12:04:27.512 UTC in milliseconds, so each meeting lasts one minute.
      ASSERT_TRUE(db.execute("INSERT INTO Meetings (id, title, createdAt, endedAt, participantNames, summary, notes) "
                             "VALUES (?1, ?2, '2024-05-02 14:03:27.512 +0200', 1714651467512, '[\"Ana\"]', ?3, ?4)",
                             "m" + std::to_string(i), "Title " + std::to_string(i), std::string(200, 's'),
                             std::string(300, 'n')));
    }
  }
  const std::string pristine = testing::read_file(db_path);
  // Summaries and notes alone take 12 x 500 = 6,000 bytes, so a file of 4,096 bytes or less could
  // not hold the rows.
  ASSERT_GT(pristine.size(), 4096u);

  std::mt19937 rng(1714651407);
  int reports = 0, errors = 0;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    testing::write_file(db_path, flip_bytes(pristine, rng, 1 + round % 4));
    clear_meetings(f);
    auto report = read_wispr_meetings(f.target());
    if (!report) {
      ++errors;
      EXPECT_FALSE(report.error().empty());
      EXPECT_EQ(f.table_count("meetings"), 0);
      continue;
    }
    ++reports;
    EXPECT_EQ(report->imported + report->skipped + report->failed, report->total_found);
    // Damage may lose rows but must not make the import find more than the twelve inserted.
    EXPECT_LE(report->total_found, 12u);
    EXPECT_EQ(f.table_count("meetings"), report->imported);
    EXPECT_EQ(f.table_count("meeting_segments"), 0);
  }
  EXPECT_GT(reports, 10);
  // One error is enough here, because a flip inside the long summary or notes text leaves a
  // database that SQLite can still read.
  EXPECT_GT(errors, 0);
}

}  // namespace
}  // namespace orvalo::managers::meeting
