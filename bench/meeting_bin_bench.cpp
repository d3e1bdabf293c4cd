// Binning a 20,000-segment meeting and restoring it from Recently deleted, as the meeting page's
// buttons do (rows read column by column straight into the snapshot's text, written and flushed,
// the rows deleted; then the snapshot's head read, and the rows judged and put back in one
// transaction as the text is read), against the least SQLite can do to copy the same rows: a bare
// SELECT * copy into a second database in one transaction. Prints the ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "managers/history/database.h"
#include "managers/history/manager.h"
#include "managers/meeting/bin.h"
#include "managers/meeting/bin_view.h"
#include "managers/meeting/manager.h"
#include "managers/meeting/saved_rows.h"
#include "platform/audio_fake.h"

#include "ratio_reporter.h"
#include "silent_log.h"

namespace {

namespace fs = std::filesystem;
namespace history = orvalo::managers::history;
namespace mm = orvalo::managers::meeting;

constexpr int kSegments = 20000;
constexpr const char* kId = "mtg-1700000000000";

// An account folder with a migrated history.db holding one meeting of kSegments segments, and the
// history manager the running application keeps for it.
struct Account {
  fs::path folder;
  fs::path db_path;
  std::shared_ptr<history::HistoryManager> history;

  Account() {
    std::string pattern = (fs::temp_directory_path() / "orvalo-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    auto made = history::HistoryManager::create(folder, {});
    if (!made) std::abort();
    history = std::move(*made);
    db_path = history::database_path(folder);
    auto db = history::open_connection(db_path).value();
    auto tx = orvalo::core::sqlite::Transaction::begin(db).value();
    (void)db.execute("INSERT INTO meetings (id, title, started_at, duration_ms, status, user_notes) VALUES (?1, 'Quarterly', 1700000000000, 3600000, 'ready', 'notes')", kId);
    auto insert = db.prepare("INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text, speaker_name) VALUES (?1, ?2, ?3, ?4, ?5, ?6)").value();
    for (int i = 0; i < kSegments; ++i) {
      insert.reset();
      (void)insert.bind_all(kId, i % 2 ? "them:1" : "you", std::int64_t{i} * 1000, std::int64_t{i} * 1000 + 900,
                            "and this is what was said in segment number " + std::to_string(i) + ", more or less",
                            i % 2 ? std::optional<std::string>("Ana") : std::nullopt);
      if (!insert.run()) std::abort();
    }
    if (!tx.commit()) std::abort();
    fs::create_directories(folder / "meetings" / kId);
  }
  ~Account() {
    history.reset();
    fs::remove_all(folder);
  }
};

void BM_BinAndRestore(benchmark::State& state) {
  Account account;
  mm::MeetingManagerDeps deps;
  deps.db_path = account.db_path;
  deps.meetings_dir = account.folder / "meetings";
  deps.bin_dir = account.folder / "meetings-bin";
  deps.audio = std::make_shared<orvalo::platform::FakeAudioSystem>();
  mm::MeetingManager manager(std::move(deps));
  for (auto _ : state) {
    if (auto binned = mm::bin_meeting(manager, kId); !binned) {
      state.SkipWithError(binned.error().c_str());
      break;
    }
    // What Restore on the Recently-deleted page runs.
    if (auto restored = mm::restore_binned_meeting(manager, kId); !restored) {
      state.SkipWithError(restored.error().c_str());
      break;
    }
  }
  // Every segment came back each time.
  auto db = history::open_connection(account.db_path).value();
  if (db.query_value<std::int64_t>("SELECT count(*) FROM meeting_segments").value_or(0) != kSegments)
    state.SkipWithError("the segments did not come back");
}

void BM_BareSelectCopy(benchmark::State& state) {
  Account account;
  // The same tables in the second database.
  fs::create_directories(account.folder / "copy");
  if (!history::open_history_database(account.folder / "copy")) std::abort();
  const std::string copy_path = history::database_path(account.folder / "copy").string();
  sqlite3* db = nullptr;
  sqlite3_open_v2(account.db_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_busy_timeout(db, 5000);
  const std::string attach = "ATTACH DATABASE '" + copy_path + "' AS copy";
  if (sqlite3_exec(db, attach.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  const std::string copy = std::string("BEGIN; INSERT INTO copy.meetings SELECT * FROM main.meetings WHERE id = '") + kId +
                           "'; INSERT INTO copy.meeting_segments SELECT * FROM main.meeting_segments WHERE meeting_id = '" +
                           kId + "'; COMMIT;";
  for (auto _ : state) {
    if (sqlite3_exec(db, copy.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(db));
      break;
    }
    state.PauseTiming();
    sqlite3_exec(db, "DELETE FROM copy.meeting_segments; DELETE FROM copy.meetings;", nullptr, nullptr, nullptr);
    state.ResumeTiming();
  }
  sqlite3_close(db);
}

BENCHMARK(BM_BinAndRestore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSelectCopy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  const auto silence = silence_logs();
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("bin + restore (20,000 segments) / bare SELECT * copy (goal <= 4)", "BM_BinAndRestore", "BM_BareSelectCopy");
  benchmark::Shutdown();
  return 0;
}
