// One page of a history of 100,000 dictations as the History page reads it (read_history_page: the
// count and the rows of the page in one snapshot), against one plain way of reading it on raw
// sqlite3 (every id of the list stepped in order, which counts them too, a word matched with a LIKE
// pattern on each of the five fields in the order typed, the page's rows read by id): the first
// page, the last page and a search that finds one row. Prints the times and the ratios, the core's
// own share of what the page waits for.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "logging/log.h"
#include "managers/history/database.h"
#include "managers/history/manager.h"
#include "managers/history/page.h"
#include "settings/settings_store.h"

#include "ratio_reporter.h"
#include "silent_log.h"

namespace {

namespace fs = std::filesystem;
namespace history = orvalo::managers::history;

constexpr int kRows = 100'000;
constexpr const char* kTopics[] = {"budget", "holiday", "garden", "invoice", "kitchen"};

struct Store {
  fs::path folder;
  std::shared_ptr<history::HistoryManager> manager;
};

// kRows dictations, row i (0 the newest) "dictation number i about the <topic>", polished with a
// capital and a full stop, into Gedit or Slack in turn.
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
    const std::int64_t now = 1'800'000'000;
    for (int i = 0; i < kRows; ++i) {
      const std::string text = "dictation number " + std::to_string(i) + " about the " + kTopics[i % 5];
      const std::string polished = "D" + text.substr(1) + ".";
      auto n = db->execute(
          "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, "
          "post_processed_text, is_agent, app_name, kind) VALUES (?1, ?2, 0, ?3, ?4, ?5, 0, ?6, 'dictation')",
          "orvalo-" + std::to_string(now - i * 60), now - i * 60, "Recording " + std::to_string(i), text, polished,
          std::string(i % 2 ? "Slack" : "Gedit"));
      if (!n) std::abort();
    }
    if (!db->exec("COMMIT")) std::abort();
    return made;
  }();
  return s;
}

// The page read as the command makes it.
void read_page(benchmark::State& state, std::uint64_t offset, std::vector<std::string> words, std::size_t rows) {
  for (auto _ : state) {
    auto db = store().manager->connect();
    if (!db) return state.SkipWithError("open failed");
    auto page = history::read_history_page(*db, {.offset = offset, .limit = 100, .words = words});
    if (!page || page->total != (words.empty() ? kRows : 1) || page->entries.size() != rows)
      return state.SkipWithError("the page is not the one asked for");
    benchmark::DoNotOptimize(page);
  }
}

// The same statements on raw sqlite3.
void reference_page(benchmark::State& state, std::uint64_t offset, std::vector<std::string> words, std::size_t rows) {
  const std::string path = history::database_path(store().folder).string();
  std::string sql = "SELECT id FROM transcription_history WHERE 1";
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string p = "?" + std::to_string(i + 1);
    sql += " AND (transcription_text LIKE " + p + " ESCAPE '\\' OR post_processed_text LIKE " + p +
           " ESCAPE '\\' OR title LIKE " + p + " ESCAPE '\\' OR app_name LIKE " + p +
           " ESCAPE '\\' OR agent_response LIKE " + p + " ESCAPE '\\')";
  }
  sql += " ORDER BY timestamp DESC, id DESC";
  const std::string row_sql = std::string("SELECT ") + std::string(history::kEntryColumns) +
                              " FROM transcription_history WHERE id = ?1";
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                    nullptr);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ids = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &ids, nullptr);
    std::vector<std::string> patterns;
    for (const auto& w : words) patterns.push_back(history::contains_pattern(w));
    for (std::size_t i = 0; i < patterns.size(); ++i)
      sqlite3_bind_text(ids, static_cast<int>(i + 1), patterns[i].c_str(), -1, SQLITE_STATIC);
    std::vector<std::int64_t> wanted;
    std::uint64_t at = 0;
    while (sqlite3_step(ids) == SQLITE_ROW) {
      if (at >= offset && at - offset < 100) wanted.push_back(sqlite3_column_int64(ids, 0));
      ++at;
    }
    sqlite3_finalize(ids);
    sqlite3_stmt* row = nullptr;
    sqlite3_prepare_v2(db, row_sql.c_str(), -1, &row, nullptr);
    std::size_t bytes = 0;
    for (const auto id : wanted) {
      sqlite3_reset(row);
      sqlite3_bind_int64(row, 1, id);
      if (sqlite3_step(row) == SQLITE_ROW)
        for (int c = 0; c < 13; ++c) bytes += static_cast<std::size_t>(sqlite3_column_bytes(row, c));
    }
    sqlite3_finalize(row);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (wanted.size() != rows || at != (words.empty() ? kRows : 1u)) return state.SkipWithError("the reference read differs");
    benchmark::DoNotOptimize(bytes);
  }
}

const std::vector<std::string> kSearch = {"number", "77000", "about"};

void BM_FirstPage(benchmark::State& state) { read_page(state, 0, {}, 100); }
void BM_FirstPageReference(benchmark::State& state) { reference_page(state, 0, {}, 100); }
void BM_LastPage(benchmark::State& state) { read_page(state, kRows - 100, {}, 100); }
void BM_LastPageReference(benchmark::State& state) { reference_page(state, kRows - 100, {}, 100); }
void BM_Search(benchmark::State& state) { read_page(state, 0, kSearch, 1); }
void BM_SearchReference(benchmark::State& state) { reference_page(state, 0, kSearch, 1); }

BENCHMARK(BM_FirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPageReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LastPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LastPageReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchReference)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 5);
  benchmark::Initialize(&argc, argv);
  const auto silence = silence_logs();
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("first page / raw sqlite3", "BM_FirstPage", "BM_FirstPageReference");
  reporter.print_ratio("last page / raw sqlite3", "BM_LastPage", "BM_LastPageReference");
  reporter.print_ratio("search / raw sqlite3", "BM_Search", "BM_SearchReference");
  std::error_code ec;
  fs::remove_all(store().folder, ec);
  benchmark::Shutdown();
  return 0;
}
