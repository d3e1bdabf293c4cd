// Restoring a history as the interface sends it (import_restored_history: the filter, then one
// deferred transaction of INSERT OR IGNORE statements) against a raw sqlite3 transaction of the
// same 10,000 INSERT OR IGNORE statements (one prepared statement, rebound per row). Each round
// starts from an empty table. Prints the ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/sync/sync_commands.h"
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
  std::vector<history::RestoredHistoryEntry> entries;
};

Store& store() {
  static Store s = [] {
    std::string pattern = (fs::temp_directory_path() / "orvalo-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    Store made{pattern, nullptr, {}};
    history::HistoryManagerDeps deps;
    deps.settings = std::make_shared<orvalo::settings::StoreSettingsAccess>();
    auto m = history::HistoryManager::create(made.folder, std::move(deps));
    if (!m) std::abort();
    made.manager = *m;
    const std::string text(200, 'w');
    for (int i = 0; i < kRows; ++i) {
      history::RestoredHistoryEntry e;
      e.synced_from = "history-sync-id:" + std::to_string(i);
      e.file_name = "orvalo-" + std::to_string(i);
      e.timestamp = 1'700'000'000 + i;
      e.title = "December 16, 2026 -  2:00AM";
      e.transcription_text = text;
      if (i % 3 == 0) e.post_processed_text = text;
      e.app_bundle_id = "org.example.Editor";
      e.app_name = "Editor";
      e.kind = i % 10 == 0 ? "read_aloud" : "dictation";
      made.entries.push_back(std::move(e));
    }
    return made;
  }();
  return s;
}

void empty_table() {
  auto db = store().manager->connect();
  if (!db || !db->exec("DELETE FROM transcription_history")) std::abort();
}

void BM_ImportRestoredHistory(benchmark::State& state) {
  orvalo::commands::History h{store().manager};
  for (auto _ : state) {
    state.PauseTiming();
    empty_table();
    auto entries = store().entries;  // the command takes its decoded argument by value
    state.ResumeTiming();
    auto n = orvalo::commands::import_restored_history(std::move(entries), h);
    if (!n || *n != kRows) state.SkipWithError("import failed");
  }
}

void BM_RawInsertTransaction(benchmark::State& state) {
  const std::string path = history::database_path(store().folder).string();
  for (auto _ : state) {
    state.PauseTiming();
    empty_table();
    state.ResumeTiming();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                    nullptr);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT OR IGNORE INTO transcription_history (synced_from, file_name, timestamp, saved, title, "
                       "transcription_text, post_processed_text, post_process_prompt, is_agent, agent_response, "
                       "app_bundle_id, app_name, kind) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
                       -1, &stmt, nullptr);
    auto text = [&](int i, const std::optional<std::string>& v) {
      if (v) sqlite3_bind_text(stmt, i, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
      else sqlite3_bind_null(stmt, i);
    };
    int inserted = 0;
    for (const auto& e : store().entries) {
      sqlite3_reset(stmt);
      text(1, e.synced_from);
      text(2, e.file_name);
      sqlite3_bind_int64(stmt, 3, e.timestamp);
      sqlite3_bind_int64(stmt, 4, e.saved);
      text(5, e.title);
      text(6, e.transcription_text);
      text(7, e.post_processed_text);
      text(8, e.post_process_prompt);
      sqlite3_bind_int64(stmt, 9, e.is_agent);
      text(10, e.agent_response);
      text(11, e.app_bundle_id);
      text(12, e.app_name);
      text(13, e.kind);
      if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("raw insert failed");
      inserted += sqlite3_changes(db);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (inserted != kRows) state.SkipWithError("raw loop inserted the wrong number of rows");
  }
}

BENCHMARK(BM_ImportRestoredHistory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawInsertTransaction)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  const auto silence = silence_logs();
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("import_restored_history / raw INSERT OR IGNORE txn", "BM_ImportRestoredHistory",
                       "BM_RawInsertTransaction");
  std::error_code ec;
  fs::remove_all(store().folder, ec);
  benchmark::Shutdown();
  return 0;
}
