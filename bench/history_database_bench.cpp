// Opening and migrating a new history database against the least SQLite can do for the same
// schema: one sqlite3_exec of every migration entry inside one transaction. Prints the ratio.
// Then the cost of the search's text index on a dictation's save: save_dictation on a history of
// 100,000 dictations as it is, against the same file with the index and its triggers dropped, and
// what the index adds to the file at that size.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "logging/log.h"
#include "managers/history/database.h"
#include "managers/history/manager.h"
#include "settings/default_bindings.h"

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

// Settings that keep every row (retention would otherwise trim the history on each save).
class KeepEverything final : public orvalo::settings::SettingsAccess {
 public:
  orvalo::settings::AppSettings get_settings() override {
    auto s = orvalo::settings::AppSettings::defaults();
    s.recording_retention_period = orvalo::settings::RecordingRetentionPeriod::Never;
    return s;
  }
  void write_settings(orvalo::settings::AppSettings) override {}
};

constexpr int kRows = 100'000;

struct Saving {
  fs::path folder;
  std::shared_ptr<history::HistoryManager> manager;
  std::int64_t bytes = 0;  // the file's pages in use, after the fill
};

// kRows dictations "dictation number i about the <topic>", polished, into Gedit or Slack.
Saving make_saving(bool with_index) {
  Saving made{make_folder(), nullptr};
  history::HistoryManagerDeps deps;
  deps.settings = std::make_shared<KeepEverything>();
  deps.spawn = [](std::function<void()> task) { task(); };
  auto m = history::HistoryManager::create(made.folder, std::move(deps));
  if (!m) std::abort();
  made.manager = *m;
  auto db = made.manager->connect();
  if (!db) std::abort();
  if (!with_index) {
    const std::string drop = fmt::format(
        "DROP TRIGGER {0}_insert; DROP TRIGGER {0}_delete; DROP TRIGGER {0}_update; DROP TABLE {0};",
        history::kHistoryTextIndex);
    if (!db->exec(drop)) std::abort();
  }
  if (!db->exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
                "INSERT INTO transcription_history (file_name, timestamp, title, transcription_text, "
                "post_processed_text, app_name) SELECT 'orvalo-' || (1800000000 - i * 60), 1800000000 - i * 60, "
                "'Recording ' || i, 'dictation number ' || i || ' about the ' || "
                "CASE i % 5 WHEN 0 THEN 'budget' WHEN 1 THEN 'holiday' WHEN 2 THEN 'garden' WHEN 3 THEN 'invoice' "
                "ELSE 'kitchen' END, 'Dictation number ' || i || ' about the ' || "
                "CASE i % 5 WHEN 0 THEN 'budget' WHEN 1 THEN 'holiday' WHEN 2 THEN 'garden' WHEN 3 THEN 'invoice' "
                "ELSE 'kitchen' END || '.', CASE i % 2 WHEN 0 THEN 'Gedit' ELSE 'Slack' END FROM n") ||
      !db->exec("PRAGMA wal_checkpoint(TRUNCATE)"))
    std::abort();
  const auto pages = db->query_value<std::int64_t>("SELECT page_count - freelist_count FROM pragma_page_count, pragma_freelist_count");
  const auto size = db->query_value<std::int64_t>("PRAGMA page_size");
  if (!pages || !size) std::abort();
  made.bytes = *pages * *size;
  return made;
}

Saving& with_index() {
  static Saving s = make_saving(true);
  return s;
}
Saving& without_index() {
  static Saving s = make_saving(false);
  return s;
}

void save_dictations(benchmark::State& state, Saving& saving) {
  int n = 0;
  for (auto _ : state) {
    const std::string text = "a new dictation about the garden shed, number " + std::to_string(++n);
    if (!saving.manager->save_dictation({text, "A new dictation about the garden shed, number " + std::to_string(n) + "."}))
      return state.SkipWithError("the save failed");
  }
}

void BM_SaveDictationWithTextIndex(benchmark::State& state) { save_dictations(state, with_index()); }
void BM_SaveDictationWithoutTextIndex(benchmark::State& state) { save_dictations(state, without_index()); }

BENCHMARK(BM_SaveDictationWithTextIndex)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveDictationWithoutTextIndex)->Unit(benchmark::kMicrosecond);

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
  reporter.print_ratio("save_dictation at 100,000 rows, with / without the text index", "BM_SaveDictationWithTextIndex",
                       "BM_SaveDictationWithoutTextIndex");
  std::printf("%-50s %.1f MB with the text index, %.1f MB without (+%.0f bytes a row)\n", "file at 100,000 rows",
              with_index().bytes / 1e6, without_index().bytes / 1e6,
              static_cast<double>(with_index().bytes - without_index().bytes) / kRows);
  std::error_code ec;
  fs::remove_all(with_index().folder, ec);
  fs::remove_all(without_index().folder, ec);
  benchmark::Shutdown();
  return 0;
}
