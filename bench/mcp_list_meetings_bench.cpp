// The MCP `list_meetings` tool on an archive of 100,000 meetings: one page of 200 in the middle of
// the archive, reached by cursor, against its page statement alone (the same SQL, bound the same,
// rows stepped and their columns read), the least any call must do. Prints the ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "managers/history/database.h"
#include "mcp_server/list_meetings.h"
#include "mcp_server/meeting_server.h"

#include "ratio_reporter.h"
#include "silent_log.h"

namespace {

namespace fs = std::filesystem;
namespace history = orvalo::managers::history;
namespace mcp = orvalo::mcp_server;

constexpr int kMeetings = 100'000;
// The insert stores started_at as i * 1000, so this is the start of meeting 50,000. It must stay
// in step with kCursorId, which names the same row.
constexpr std::int64_t kCursorStart = 50'000'000;  // the middle of the archive
// The digits are padded to six places like the ids from printf('mtg-%06d', i), so comparing ids as
// text gives the same order as comparing their numbers.
const std::string kCursorId = "mtg-050000";

struct Archive {
  fs::path folder;
  mcp::MeetingServer server;
};

// Filled on the first call and then shared by both benchmarks. A failure aborts, since no timing
// on a partial archive would mean anything.
Archive& archive() {
  static Archive a = [] {
    std::string pattern = (fs::temp_directory_path() / "orvalo-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    Archive made;
    made.folder = pattern;
    if (!history::open_history_database(made.folder)) std::abort();
    made.server.db_path = history::database_path(made.folder);
    made.server.full_archive = true;
    auto db = history::open_connection(made.server.db_path);
    if (!db) std::abort();
    // The recursive query counts i from 1 to 100,000 and the insert turns each i into one meeting,
    // one second after the one before. As a single statement it is also a single transaction.
    if (!db->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                  "INSERT INTO meetings (id, title, started_at, duration_ms, source, participants, status) "
                  "SELECT printf('mtg-%06d', i), 'Weekly sync ' || i, i * 1000, 1800000, 'recorded', "
                  "'[\"Ana\",\"Bo\"]', 'ready' FROM n"))
      std::abort();
    return made;
  }();
  return a;
}

void BM_ListMeetingsPage(benchmark::State& state) {
  // Gives "50000000:mtg-050000": start time, colon, id, the same two values that the reference
  // binds as ?1 and ?2.
  const std::string cursor = std::to_string(kCursorStart) + ":" + kCursorId;
  for (auto _ : state) {
    auto r = mcp::list_meetings(archive().server, {.limit = 200, .cursor = cursor});
    // About 50,000 meetings lie beyond the cursor, so a full page of 200 is certain; a smaller
    // count means the cursor or the data is off.
    if (!r || (*r)["returned"] != 200) state.SkipWithError("list_meetings failed");
    std::string text = r->dump();
    benchmark::DoNotOptimize(text);
  }
}

// The reference: the page statement alone.
void BM_PageStatement(benchmark::State& state) {
  const std::string path = archive().server.db_path.string();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_stmt* stmt = nullptr;
    // The id decides between meetings with equal start times, so a page boundary inside such a
    // group neither skips nor repeats a row. Here the starts are all different: row mtg-050000
    // itself is excluded and the first row is mtg-049999.
    sqlite3_prepare_v2(db,
                       "SELECT id, title, started_at, duration_ms, source, participants FROM meetings WHERE status "
                       "!= 'recording' AND (started_at < ?1 OR (started_at = ?1 AND id < ?2)) ORDER BY started_at "
                       "DESC, id DESC LIMIT ?3",
                       -1, &stmt, nullptr);
    sqlite3_bind_int64(stmt, 1, kCursorStart);
    sqlite3_bind_text(stmt, 2, kCursorId.c_str(), -1, SQLITE_STATIC);
    // One row more than the page of 200, so the statement steps from mtg-049999 down to
    // mtg-049799, and the check below expects 201.
    sqlite3_bind_int64(stmt, 3, 201);
    std::size_t bytes = 0;
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      ++rows;
      // Columns 0, 1, 4 and 5 are text and are read by length; 2 and 3 are integers and are read
      // by value. The total only keeps these reads from being optimised away.
      for (int c : {0, 1, 4, 5}) bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
      bytes += static_cast<std::size_t>(sqlite3_column_int64(stmt, 2) + sqlite3_column_int64(stmt, 3));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (rows != 201) state.SkipWithError("the reference read the wrong number of rows");
    benchmark::DoNotOptimize(bytes);
  }
}

BENCHMARK(BM_ListMeetingsPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageStatement)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  const auto silence = silence_logs();
  (void)archive();  // built before any timing starts
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("list_meetings page / page statement", "BM_ListMeetingsPage", "BM_PageStatement");
  std::error_code ec;
  // The error code overload does not throw, so a failed clean-up leaves the exit status alone.
  fs::remove_all(archive().folder, ec);
  benchmark::Shutdown();
  return 0;
}
