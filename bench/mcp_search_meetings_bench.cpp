// The MCP `search_meetings` tool on an archive of 2,000 meetings of 1,000 segments each (one
// meeting in ten says the query word once): one search of 20 meetings with full archive access,
// against the same two SQL statements (count and rows) plus a plain segment SELECT for the same
// meetings, without lower-casing or JSON: the least any call must do. Prints the ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "managers/history/database.h"
#include "mcp_server/meeting_server.h"
#include "mcp_server/search_meetings.h"

#include "ratio_reporter.h"
#include "silent_log.h"

namespace {

namespace fs = std::filesystem;
namespace history = orvalo::managers::history;
namespace mcp = orvalo::mcp_server;

// Used by both the count and the rows statement, so the total and the list describe the same set.
// ?1 stands in six places but is bound once. EXISTS asks only whether some segment matches, so a
// meeting is one row however many of its segments contain the word.
constexpr const char* kCondition =
    "m.status != 'recording' AND (m.title LIKE ?1 OR m.user_notes LIKE ?1 OR m.sections LIKE ?1 OR "
    "m.participants LIKE ?1 OR m.action_items LIKE ?1 OR EXISTS (SELECT 1 FROM meeting_segments s WHERE "
    "s.meeting_id = m.id AND s.text LIKE ?1))";

struct Archive {
  fs::path folder;
  mcp::MeetingServer server;
};

// Built once, on the first call, and shared by both benchmarks afterwards. Each failed step
// aborts, because the row counts checked later hold only for the complete archive.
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
    // The first insert makes 2,000 meetings. The second pairs each of them with j from 0 to 999,
    // giving 2,000,000 segments, all in one transaction. The query word goes into segment 500
    // where started_at % 10000 is 0, which with started_at = i * 1000 means every tenth meeting: i
    // = 10 gives 10000 and matches, i = 11 gives 11000 and does not. That makes 200 matching
    // meetings.
    if (!db->exec("BEGIN;"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                  "INSERT INTO meetings (id, title, started_at, duration_ms, source, participants, status) "
                  "SELECT printf('mtg-%04d', i), 'Weekly sync ' || i, i * 1000, 1800000, 'recorded', "
                  "'[\"Ana\",\"Bo\"]', 'ready' FROM n;"
                  "WITH RECURSIVE k(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM k WHERE j < 999) "
                  "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) "
                  "SELECT m.id, CASE WHEN k.j % 2 THEN 'them:1' ELSE 'you' END, k.j * 1000, k.j * 1000 + 900, "
                  "CASE WHEN k.j = 500 AND m.started_at % 10000 = 0 THEN 'We talked about the Renewal terms today.' "
                  "ELSE 'Segment ' || k.j || ': we went through the plan for next quarter again.' END "
                  "FROM meetings m, k;"
                  "COMMIT;"))
      std::abort();
    return made;
  }();
  return a;
}

void BM_SearchMeetings(benchmark::State& state) {
  for (auto _ : state) {
    auto r = mcp::search_meetings(archive().server, {.query = "renewal", .limit = 20});
    // 200 meetings contain the word, so a limit of 20 has to come back full.
    if (!r || (*r)["matches"].size() != 20) state.SkipWithError("search_meetings failed");
    std::string text = r->dump();
    benchmark::DoNotOptimize(text);
  }
}

void BM_SameStatements(benchmark::State& state) {
  const std::string path = archive().server.db_path.string();
  // The SQL texts are put together before the loop; only preparing and running them is timed.
  const std::string count_sql = std::string("SELECT COUNT(*) FROM meetings m WHERE ") + kCondition;
  const std::string rows_sql =
      std::string("SELECT m.id, m.title, m.started_at, m.duration_ms, m.source, m.participants, m.sections, "
                  "m.action_items, m.user_notes, m.speaker_names, m.speaker_guesses FROM meetings m WHERE ") +
      kCondition + " ORDER BY m.started_at DESC, m.id DESC LIMIT ?2 OFFSET ?3";
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, count_sql.c_str(), -1, &stmt, nullptr);
    // LIKE ignores the case of ASCII letters in SQLite, so this pattern finds "Renewal" in the
    // stored text without any lower-casing.
    sqlite3_bind_text(stmt, 1, "%renewal%", -1, SQLITE_STATIC);
    // A failed count becomes -1, which can never equal the 200 expected at the end of the round.
    std::int64_t total = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    sqlite3_prepare_v2(db, rows_sql.c_str(), -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, "%renewal%", -1, SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 2, 20);
    // Offset 0 with limit 20 selects the 20 newest matches, since the rows are ordered by start
    // time downwards.
    sqlite3_bind_int64(stmt, 3, 0);
    std::vector<std::string> ids;
    std::size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // The id is copied into a string because SQLite's pointer dies with the next step, while the
      // ids are needed after this statement is finalized.
      ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
      // The statement returns 11 columns. Column 0 is the id taken above, and 1 to 10 are read by
      // length.
      for (int c = 1; c < 11; ++c) bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
    }
    sqlite3_finalize(stmt);
    // Prepared once and run again for each id, so parsing the SQL is paid for once and not 20
    // times.
    sqlite3_prepare_v2(db,
                       "SELECT speaker, start_ms, end_ms, text FROM meeting_segments WHERE meeting_id = ?1 "
                       "ORDER BY start_ms ASC, id ASC",
                       -1, &stmt, nullptr);
    std::size_t lines = 0;
    for (const auto& id : ids) {
      // A statement that has been stepped must be reset before new values can be bound; otherwise
      // the bind is refused and the old id stays in place. On the first pass the reset does
      // nothing.
      sqlite3_reset(stmt);
      // Binding without a copy works because `ids` is no longer changed and outlives the
      // statement.
      sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_STATIC);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        ++lines;
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0) + sqlite3_column_bytes(stmt, 3));
      }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    // 2,000 meetings with one match in ten give 200, and 20 listed meetings of 1,000 segments give
    // 20,000 lines.
    if (total != 200 || lines != 20'000) state.SkipWithError("the reference read the wrong rows");
    benchmark::DoNotOptimize(bytes);
  }
}

BENCHMARK(BM_SearchMeetings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SameStatements)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  const auto silence = silence_logs();
  (void)archive();  // built before any timing starts
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("search_meetings / same statements + segment select", "BM_SearchMeetings",
                       "BM_SameStatements");
  std::error_code ec;
  // Removes the database with its folder; an error is put in `ec` and does not throw.
  fs::remove_all(archive().folder, ec);
  benchmark::Shutdown();
  return 0;
}
