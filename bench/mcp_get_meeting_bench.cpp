// The MCP `get_meeting` tool on a 10-hour meeting of 36,000 segments: one call (first page, with
// its page count over the rest of the transcript) against one load of the segment rows plus one
// json_escaped_len pass over their texts, the least any call must do; and a walk along
// next_cursor to the end against that many such references. Prints both ratios.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "managers/history/database.h"
#include "mcp_server/archive.h"
#include "mcp_server/get_meeting.h"
#include "mcp_server/meeting_server.h"

#include "ratio_reporter.h"
#include "silent_log.h"

namespace {

namespace fs = std::filesystem;
namespace history = orvalo::managers::history;
namespace mcp = orvalo::mcp_server;

// At one segment per second this gives 36,000 x 1,000 ms = 36,000,000 ms, the ten hours stored as
// the meeting's duration.
constexpr int kSegments = 36'000;
constexpr const char* kMeeting = "mtg-bench";

// What the benchmarks share: the folder to delete at the end, the server value passed to each
// call, and the page count that a walk is checked against and main divides by.
struct Archive {
  fs::path folder;
  mcp::MeetingServer server;
  int pages = 0;  // pages of a whole walk
};

// The function-local static runs the lambda on the first call only, and later calls just return
// the reference. Any failed step aborts the program, so callers never see a half-filled archive.
Archive& archive() {
  static Archive a = [] {
    // mkdtemp replaces the X characters inside the string's own buffer, so afterwards `pattern` is
    // the name of the folder that was created.
    std::string pattern = (fs::temp_directory_path() / "orvalo-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    Archive made;
    made.folder = pattern;
    // Has to come before the inserts: nothing else here creates the tables they write to.
    if (!history::open_history_database(made.folder)) std::abort();
    made.server.db_path = history::database_path(made.folder);
    auto db = history::open_connection(made.server.db_path);
    // One transaction around all inserts. Without it each of the 36,000 rows would be committed on
    // its own, which makes the set-up far slower.
    if (!db || !db->exec("BEGIN")) std::abort();
    if (!db->execute("INSERT INTO meetings (id, title, started_at, duration_ms, status, user_notes) VALUES "
                     "(?1, 'Offsite', 0, ?2, 'ready', 'notes')",
                     std::string(kMeeting), static_cast<std::int64_t>(kSegments) * 1'000))
      std::abort();
    for (int i = 0; i < kSegments; ++i) {
      // The two quotation marks in each text need escaping in JSON, so the escape pass has
      // something to count beyond the plain length.
      const std::string text = "Segment " + std::to_string(i) + ": we went through the plan for \"next\" quarter again.";
      // Segment i covers i * 1000 to i * 1000 + 900 ms: segment 2 runs from 2000 to 2900. Speakers
      // repeat in threes, "you", "them:1", "them:2", as i % 3 is 0, 1, 2.
      if (!db->execute("INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES (?1, ?2, ?3, ?4, ?5)",
                       std::string(kMeeting), std::string(i % 3 ? "them:" + std::to_string(i % 3) : "you"),
                       static_cast<std::int64_t>(i) * 1'000, static_cast<std::int64_t>(i) * 1'000 + 900, text))
        std::abort();
    }
    if (!db->exec("COMMIT")) std::abort();
    // An empty optional asks for the first page; after that each page supplies the cursor of the
    // next. next_cursor is read only when the page is not complete, so the last page need not
    // carry one.
    std::optional<std::string> cursor;
    for (;;) {
      auto r = mcp::get_meeting(made.server, {.id = kMeeting, .cursor = cursor});
      if (!r) std::abort();
      ++made.pages;
      if ((*r)["transcript_page"]["complete"]) break;
      cursor = (*r)["transcript_page"]["next_cursor"].get<std::string>();
    }
    return made;
  }();
  return a;
}

void BM_GetMeetingFirstPage(benchmark::State& state) {
  for (auto _ : state) {
    auto r = mcp::get_meeting(archive().server, {.id = kMeeting});
    if (!r) state.SkipWithError("get_meeting failed");
    // Turning the result into text is part of the measured call, here and in the walk.
    std::string text = r->dump();
    benchmark::DoNotOptimize(text);
  }
}

void BM_WalkToComplete(benchmark::State& state) {
  for (auto _ : state) {
    std::optional<std::string> cursor;
    int pages = 0;
    for (;;) {
      auto r = mcp::get_meeting(archive().server, {.id = kMeeting, .cursor = cursor});
      if (!r) state.SkipWithError("get_meeting failed");
      std::string text = r->dump();
      benchmark::DoNotOptimize(text);
      ++pages;
      if ((*r)["transcript_page"]["complete"]) break;
      cursor = (*r)["transcript_page"]["next_cursor"].get<std::string>();
    }
    // main divides the walk's time by the stored page count, so a walk of another length would
    // make the printed ratio wrong.
    if (pages != archive().pages) state.SkipWithError("the walk changed length");
  }
}

// The reference: the segment rows loaded once and their texts measured once.
void BM_SegmentLoadAndEscapePass(benchmark::State& state) {
  const std::string path = archive().server.db_path.string();
  for (auto _ : state) {
    // The connection is opened and closed inside the loop, so its cost and that of preparing the
    // statement belong to the reference time.
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT speaker, start_ms, end_ms, text FROM meeting_segments WHERE meeting_id = ?1 "
                       "ORDER BY start_ms ASC, id ASC",
                       -1, &stmt, nullptr);
    // SQLITE_STATIC tells SQLite not to copy the text; kMeeting lives as long as the program.
    sqlite3_bind_text(stmt, 1, kMeeting, -1, SQLITE_STATIC);
    std::size_t escaped = 0;
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      ++rows;
      // The text is fetched before its byte count, the order in which SQLite guarantees that the
      // count fits the UTF-8 text. The pointer is good only until the next step, and the view made
      // from it is used up at once.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
      escaped += mcp::json_escaped_len(std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, 3))));
      // The sum has no meaning as a number. It makes the loop read the speaker and start columns
      // too and ties them to a value that the compiler must keep.
      escaped += static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0) + sqlite3_column_int64(stmt, 1));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (rows != kSegments) state.SkipWithError("the reference read the wrong number of rows");
    benchmark::DoNotOptimize(escaped);
  }
}

BENCHMARK(BM_GetMeetingFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkToComplete)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentLoadAndEscapePass)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  const auto silence = silence_logs();
  (void)archive();  // built before any timing starts
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("get_meeting page / segment load + escape pass", "BM_GetMeetingFirstPage",
                       "BM_SegmentLoadAndEscapePass");
  const auto walk = reporter.seconds("BM_WalkToComplete");
  const auto reference = reporter.seconds("BM_SegmentLoadAndEscapePass");
  // Either time can be absent, and a zero reference would divide by zero; in those cases the line
  // is left out. As an example, a walk of 2 s over 10 pages with a reference of 0.05 s prints 2 /
  // (10 x 0.05) = 4.00.
  if (walk && reference && *reference > 0)
    std::printf("ratio %-45s %.2f (%d pages)\n", "get_meeting walk / pages x reference",
                *walk / (archive().pages * *reference), archive().pages);
  std::error_code ec;
  // With an error code passed in, a folder that cannot be removed does not throw, so the results
  // already printed still end in a normal exit.
  fs::remove_all(archive().folder, ec);
  benchmark::Shutdown();
  return 0;
}
