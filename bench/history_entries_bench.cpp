// Listing the history as the interface asks for it (the get_history_entries command: every row, 13
// columns by name, written straight into the JSON answer) against a raw sqlite3 SELECT loop reading
// the same 13 columns from the same 10,000 rows. The records path (rows into HistoryEntry values,
// without the JSON), which other callers use, is measured beside them. Prints the ratios.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "commands/history/history_commands.h"
#include "core/json/codec.h"
#include "logging/log.h"
#include "managers/history/database.h"
#include "managers/history/manager.h"
#include "settings/settings_store.h"

#include "ratio_reporter.h"
#include "silent_log.h"

namespace {

namespace fs = std::filesystem;
namespace history = orvalo::managers::history;

constexpr int kRows = 10'000;

struct Store {
  fs::path folder;
  std::shared_ptr<history::HistoryManager> manager;
};

// A database of kRows dictations of about 200 characters, a third of them polished.
Store& store() {
  static Store s = [] {
    std::string pattern = (fs::temp_directory_path() / "orvalo-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    Store made{pattern, nullptr};
    history::HistoryManagerDeps deps;
    deps.settings = std::make_shared<orvalo::settings::StoreSettingsAccess>();
    auto m = history::HistoryManager::create(made.folder, std::move(deps));
    if (!m) std::abort();
    made.manager = *m;
    auto db = made.manager->connect();
    if (!db || !db->exec("BEGIN")) std::abort();
    const std::string text(200, 'w');
    for (int i = 0; i < kRows; ++i) {
      std::optional<std::string> polished;
      if (i % 3 == 0) polished = text;
      auto n = db->execute(
          "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, "
          "post_processed_text, app_bundle_id, app_name) VALUES (?1, ?2, 0, 'December 16, 2026 -  2:00AM', ?3, ?4, "
          "'org.example.Editor', 'Editor')",
          "orvalo-" + std::to_string(i), i, text, polished);
      if (!n) std::abort();
    }
    if (!db->exec("COMMIT")) std::abort();
    return made;
  }();
  return s;
}

void BM_GetHistoryEntries(benchmark::State& state) {
  orvalo::commands::History h{store().manager};
  {
    // The answer holds every row: as many "kind" keys as rows.
    auto answer = orvalo::commands::get_history_entries_json(h);
    std::size_t kinds = 0;
    for (auto at = answer ? answer->text.find("\"kind\":") : std::string::npos; at != std::string::npos;
         at = answer->text.find("\"kind\":", at + 1))
      ++kinds;
    if (kinds != kRows) {
      state.SkipWithError("the answer lacks rows");
      return;
    }
  }
  for (auto _ : state) {
    auto answer = orvalo::commands::get_history_entries_json(h);
    if (!answer || answer->text.size() < kRows) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(answer);
  }
}

void BM_GetHistoryEntriesWithoutJson(benchmark::State& state) {
  orvalo::commands::History h{store().manager};
  for (auto _ : state) {
    auto entries = orvalo::commands::get_history_entries(h);
    if (!entries || entries->size() != kRows) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(entries);
  }
}

void BM_RawSelectLoop(benchmark::State& state) {
  const std::string path = history::database_path(store().folder).string();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                    nullptr);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    const std::string sql =
        std::string("SELECT ") + std::string(history::kEntryColumns) + " FROM transcription_history ORDER BY timestamp DESC";
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    std::size_t bytes = 0;
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < 13; ++c) {
        if (sqlite3_column_type(stmt, c) == SQLITE_TEXT) bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
        else bytes += static_cast<std::size_t>(sqlite3_column_int64(stmt, c));
      }
      ++rows;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (rows != kRows) state.SkipWithError("raw loop read the wrong number of rows");
    benchmark::DoNotOptimize(bytes);
  }
}

BENCHMARK(BM_GetHistoryEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetHistoryEntriesWithoutJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSelectLoop)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 5);
  benchmark::Initialize(&argc, argv);
  const auto silence = silence_logs();
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("get_history_entries / raw sqlite3 SELECT loop", "BM_GetHistoryEntries", "BM_RawSelectLoop");
  reporter.print_ratio("entries without JSON / raw sqlite3 SELECT loop", "BM_GetHistoryEntriesWithoutJson",
                       "BM_RawSelectLoop");
  std::error_code ec;
  fs::remove_all(store().folder, ec);
  benchmark::Shutdown();
  return 0;
}
