// The labelled transcript of a 20,000-segment meeting (names, guesses and a single invite attendee
// to apply, one line per segment) against a bare sqlite3 SELECT of speaker and text in start_ms
// order joined into one string. The label steps read the meeting once, never per row: the ratio
// stays near that of the row reads alone. Prints the ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "logging/log.h"
#include "managers/history/database.h"
#include "managers/meeting/labelled_transcript.h"

#include "ratio_reporter.h"
#include "silent_log.h"

namespace {

namespace fs = std::filesystem;
namespace history = orvalo::managers::history;

constexpr int kSegments = 20'000;
constexpr const char* kMeeting = "mtg-bench";

struct Store {
  fs::path folder;
  fs::path db_path;
};

// One meeting of kSegments segments of about 80 characters: the microphone and five remote voices,
// one named, one guessed, the others named after the invite's single attendee; a second meeting's
// segments beside them.
Store& store() {
  static Store s = [] {
    std::string pattern = (fs::temp_directory_path() / "orvalo-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    Store made{pattern, {}};
    if (!history::open_history_database(made.folder)) std::abort();
    made.db_path = history::database_path(made.folder);
    auto db = history::open_connection(made.db_path);
    if (!db || !db->exec("BEGIN")) std::abort();
    for (const char* id : {kMeeting, "mtg-other"}) {
      if (!db->execute("INSERT INTO meetings (id, title, started_at, speaker_names, speaker_guesses, attendees) "
                       "VALUES (?1, 'Bench', 0, '{\"them:1\":\"Ana\"}', '{\"them:2\":\"Bo\"}', "
                       "'[{\"email\":\"cy@acme.com\",\"name\":\"Cy\"}]')",
                       std::string(id)))
        std::abort();
    }
    const std::string text(80, 's');
    for (int i = 0; i < kSegments; ++i) {
      const std::string speaker = i % 6 == 0 ? "you" : "them:" + std::to_string(i % 6);
      for (const char* id : {kMeeting, "mtg-other"}) {
        if (!db->execute("INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) "
                         "VALUES (?1, ?2, ?3, ?3, ?4)",
                         std::string(id), speaker, static_cast<std::int64_t>((kSegments - i) * 100), text))
          std::abort();
      }
    }
    if (!db->exec("COMMIT")) std::abort();
    return made;
  }();
  return s;
}

void BM_BuildLabelledTranscript(benchmark::State& state) {
  // The store is made before the clock runs: its thousands of inserts are not the work measured.
  const Store& made = store();
  for (auto _ : state) {
    auto text = orvalo::managers::meeting::build_labelled_transcript(made.db_path, kMeeting);
    if (!text || text->empty()) state.SkipWithError("transcript failed");
    benchmark::DoNotOptimize(text);
  }
}

void BM_RawSelectJoined(benchmark::State& state) {
  const std::string path = store().db_path.string();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                    nullptr);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT speaker, text FROM meeting_segments WHERE meeting_id = ?1 ORDER BY start_ms ASC", -1,
                       &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, kMeeting, -1, SQLITE_STATIC);
    std::string out;
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      if (rows++) out += '\n';
      out += '[';
      out.append(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                 static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
      out += "] ";
      out.append(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)),
                 static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1)));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (rows != kSegments) state.SkipWithError("raw select read the wrong number of rows");
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(BM_BuildLabelledTranscript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSelectJoined)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  const auto silence = silence_logs();
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("build_labelled_transcript / raw SELECT joined", "BM_BuildLabelledTranscript",
                       "BM_RawSelectJoined");
  std::error_code ec;
  fs::remove_all(store().folder, ec);
  benchmark::Shutdown();
  return 0;
}
