// Opening and migrating a new history database against the least SQLite can do for the same
// schema: one sqlite3_exec of every migration entry inside one transaction. Prints the ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "logging/log.h"
#include "managers/history/database.h"

#include "ratio_reporter.h"
#include "silent_log.h"

namespace {

namespace fs = std::filesystem;
namespace history = orvalo::managers::history;

fs::path make_folder() {
  std::string pattern = (fs::temp_directory_path() / "orvalo-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

void BM_OpenHistoryDatabase(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = make_folder();
    state.ResumeTiming();
    auto opened = history::open_history_database(folder);
    if (!opened) state.SkipWithError(opened.error().message().c_str());
    state.PauseTiming();
    fs::remove_all(folder);
    state.ResumeTiming();
  }
}

void BM_RawExecOfTheSameSql(benchmark::State& state) {
  std::string sql = "PRAGMA journal_mode=WAL; BEGIN DEFERRED;\n";
  for (auto entry : history::migrations()) sql.append(entry).append("\n");
  sql += "PRAGMA user_version = 38; COMMIT;";
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = make_folder();
    const std::string path = (folder / "history.db").string();
    state.ResumeTiming();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_busy_timeout(db, 5000);
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_close(db);
    state.PauseTiming();
    fs::remove_all(folder);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_OpenHistoryDatabase)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawExecOfTheSameSql)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's mean real time per iteration so main can print the ratio.
// Keeps the start-up log lines out of the benchmark's output and timings.
}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  const auto silence = silence_logs();
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("open_history_database / raw sqlite3_exec", "BM_OpenHistoryDatabase", "BM_RawExecOfTheSameSql");
  benchmark::Shutdown();
  return 0;
}
