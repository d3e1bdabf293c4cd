// The Zoom removal (rosters and imported names cleared with secure delete, two TRUNCATE
// checkpoints and a VACUUM, then the files and keys) on a 200 MB history.db, against the plain
// `sqlite3 copy.db 'VACUUM'` on a copy of the same file. Prints the ratio.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/sqlite.h"
#include "managers/history/database.h"
#include "platform/credential_store_fake.h"
#include "zoom/removal.h"
#include "zoom/sealing.h"

#include "ratio_reporter.h"
#include "silent_log.h"

namespace {

namespace fs = std::filesystem;
namespace history = orvalo::managers::history;
namespace zoom = orvalo::zoom;

fs::path make_folder() {
  std::string pattern = (fs::temp_directory_path() / "orvalo-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

// A migrated history.db of about 200 MB: 2,000 meetings with sealed rosters and 145,000 segments
// of about 1 KB, one in ten carrying an imported Zoom name.
const fs::path& fixture() {
  static const fs::path folder = [] {
    const fs::path f = make_folder();
    if (!history::open_history_database(f)) std::abort();
    auto db = history::open_connection(history::database_path(f));
    if (!db) std::abort();
    auto ok = db->exec(
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
        "INSERT INTO meetings (id, title, source, started_at, status, zoom_roster) "
        "SELECT 'm' || i, 'Meeting ' || i, 'zoom', i, 'ready', 'orvalo-zoom-v1:' || hex(randomblob(300)) FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 145000) "
        "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text, speaker_name, "
        "speaker_name_zoom_origin) SELECT 'm' || (i % 2000 + 1), 'S1', i * 1000, i * 1000 + 900, "
        "hex(randomblob(500)), 'Speaker ' || (i % 40), (i % 10 = 0) FROM n;"
        "COMMIT;");
    if (!ok) std::abort();
    (void)db->exec("PRAGMA wal_checkpoint(TRUNCATE);");
    return f;
  }();
  return folder;
}

fs::path fresh_copy() {
  const fs::path work = make_folder();
  fs::copy_file(fixture() / "history.db", work / "history.db");
  return work;
}

void BM_FinishPendingZoomRemoval(benchmark::State& state) {
  auto store = std::make_shared<orvalo::platform::FakeCredentialStore>();
  zoom::set_zoom_credential_store(store);
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path work = fresh_copy();
    const fs::path credentials = work / "zoom-credentials.json";
    if (!zoom::mark_zoom_removal_pending(credentials)) std::abort();
    state.ResumeTiming();
    auto removed = zoom::finish_pending_zoom_removal(credentials);
    if (!removed) state.SkipWithError(removed.error().c_str());
    state.PauseTiming();
    fs::remove_all(work);
    state.ResumeTiming();
  }
  state.counters["fixture_MB"] = static_cast<double>(fs::file_size(fixture() / "history.db")) / 1e6;
}

void BM_Sqlite3Vacuum(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path work = fresh_copy();
    const std::string command = "/usr/bin/sqlite3 '" + (work / "history.db").string() + "' 'VACUUM'";
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("sqlite3 VACUUM failed");
    state.PauseTiming();
    fs::remove_all(work);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_FinishPendingZoomRemoval)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Sqlite3Vacuum)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 2);
  benchmark::Initialize(&argc, argv);
  const auto silence = silence_logs();
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("finish_pending_zoom_removal / sqlite3 VACUUM", "BM_FinishPendingZoomRemoval",
                       "BM_Sqlite3Vacuum");
  fs::remove_all(fixture());
  benchmark::Shutdown();
  return 0;
}
