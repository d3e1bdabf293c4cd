// The import of a 100 MiB Granola CSV export (20,000 meetings, see granola_export.h) into a freshly
// migrated history.db with its history manager (made outside the timing), as the application runs
// it (meetings, history entries, announcements), against one streamed reading of the same file by
// the parser (what the import cannot do without). The two sides alternate for three rounds; each
// round prints its ratio beside the machine's load average, then the best round's ratio.
// Goal: the import within 3x of its parse.
// A third side shows what the disk itself costs: the same meeting rows, made beforehand, stored by
// bare SQLite statements in transactions of the import's batch size, and the log copied into the
// file at the end, which writes it out to the disk first, with the import's settings (its commits
// do not wait for the disk; what it committed is on the disk when it returns), with no check,
// history entry or parsing. The import's ratio to it is printed beside the goal's.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <string>
#include <vector>

#include "core/expected.h"
#include "core/sqlite.h"
#include "managers/history/database.h"
#include "managers/history/manager.h"
#include "managers/meeting/file_import.h"
#include "managers/meeting/imported_meetings.h"
#include "meeting_import/parse.h"

#include "granola_export.h"
#include "ratio_reporter.h"
#include "silent_log.h"

namespace {

namespace fs = std::filesystem;
namespace mi = orvalo::meeting_import;
namespace mm = orvalo::managers::meeting;
namespace history = orvalo::managers::history;

constexpr int kRounds = 3;
constexpr double kGoal = 3.0;

const fs::path& folder() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "orvalo-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
  }();
  return dir;
}

const fs::path& export_csv() {
  static const fs::path path = [] {
    const fs::path p = folder() / "granola-export.csv";
    const std::string csv = granola_export_csv();
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f || std::fwrite(csv.data(), 1, csv.size(), f) != csv.size()) std::abort();
    std::fclose(f);
    return p;
  }();
  return path;
}

double load_average() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

void BM_GranolaCsvParse(benchmark::State& state) {
  state.counters["load1"] = load_average();
  for (auto _ : state) {
    std::size_t meetings = 0;
    auto tally = mi::read_meeting_import(mi::ImportSource::GranolaCsv, export_csv().string(), std::nullopt,
                                         [&](mi::ImportedMeeting&& m) { meetings += !m.title.empty(); });
    if (!tally || meetings == 0) state.SkipWithError("the export did not parse");
    benchmark::DoNotOptimize(meetings);
  }
}

void BM_GranolaCsvImport(benchmark::State& state) {
  state.counters["load1"] = load_average();
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path account = folder() / "account";
    fs::remove_all(account);
    fs::create_directories(account);
    auto manager = history::HistoryManager::create(account, {});
    if (!manager) std::abort();
    const mm::ImportTarget target{.db_path = history::database_path(account), .history = *manager};
    state.ResumeTiming();
    const auto labels = mm::import_labels(mi::ImportSource::GranolaCsv);
    auto report = mm::insert_imported_meetings(target, mi::ImportSource::GranolaCsv, export_csv().string(),
                                               std::nullopt, labels.source, labels.id_prefix);
    if (!report) {
      state.SkipWithError(report.error().c_str());
    } else if (report->imported == 0 || report->imported != report->total_found) {
      state.SkipWithError("not every meeting imported");
    }
    state.PauseTiming();
    manager->reset();
    fs::remove_all(account);
    state.ResumeTiming();
  }
}

// The export's meeting rows, made once.
const std::vector<mm::ImportedMeetingRow>& export_rows() {
  static const std::vector<mm::ImportedMeetingRow> rows = [] {
    std::vector<mm::ImportedMeetingRow> out;
    const auto labels = mm::import_labels(mi::ImportSource::GranolaCsv);
    auto read = mi::read_meeting_import(mi::ImportSource::GranolaCsv, export_csv().string(), std::nullopt,
                                        [&](mi::ImportedMeeting&& m) {
                                          out.push_back(mm::imported_meeting_row(std::move(m), labels.source,
                                                                                 labels.id_prefix));
                                        });
    if (!read) std::abort();
    return out;
  }();
  return rows;
}

namespace sqlite = orvalo::core::sqlite;

std::expected<void, sqlite::Error> store_rows(const fs::path& db_path) {
  auto db = ORVALO_TRY(history::open_connection(db_path));
  ORVALO_TRY_VOID(db.exec("PRAGMA cache_size=-65536"));
  ORVALO_TRY_VOID(db.exec("PRAGMA synchronous=NORMAL"));
  ORVALO_TRY_VOID(db.exec("PRAGMA wal_autocheckpoint=65536"));
  auto insert = ORVALO_TRY(db.prepare(
      "INSERT INTO meetings (id, title, source, template_id, started_at, duration_ms, status, has_system_audio, "
      "sections, speaker_names, folder, participants, user_notes, usage_reported) "
      "VALUES (?1, ?2, ?3, 'standard', ?4, ?5, 'ready', 0, ?6, ?7, ?8, ?9, ?10, 1)"));
  const auto& rows = export_rows();
  for (std::size_t at = 0; at < rows.size(); at += mm::kImportBatchMeetings) {
    auto tx = ORVALO_TRY(sqlite::Transaction::begin(db, sqlite::TransactionMode::Immediate));
    for (std::size_t i = at; i < std::min(rows.size(), at + mm::kImportBatchMeetings); ++i) {
      const auto& r = rows[i];
      insert.reset();
      ORVALO_TRY_VOID(insert.bind_all(r.id, r.title, r.source, r.started_at, r.duration_ms, r.sections,
                                      r.speaker_names, r.folder, r.participants, r.user_notes));
      ORVALO_TRY_VOID(insert.run());
    }
    ORVALO_TRY_VOID(tx.commit());
  }
  ORVALO_TRY_VOID(db.exec("PRAGMA wal_checkpoint(PASSIVE)"));
  return {};
}

void BM_GranolaRowsBareWrite(benchmark::State& state) {
  state.counters["load1"] = load_average();
  (void)export_rows();
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path account = folder() / "bare";
    fs::remove_all(account);
    fs::create_directories(account);
    auto manager = history::HistoryManager::create(account, {});
    if (!manager) std::abort();
    manager->reset();
    state.ResumeTiming();
    if (auto stored = store_rows(history::database_path(account)); !stored) state.SkipWithError(stored.error().message.c_str());
    state.PauseTiming();
    fs::remove_all(account);
    state.ResumeTiming();
  }
}

std::string round_name(const char* base, int round) { return std::string(base) + "/round:" + std::to_string(round); }

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const auto silence = silence_logs();
  (void)export_csv();
  for (int round = 1; round <= kRounds; ++round) {
    benchmark::RegisterBenchmark(round_name("BM_GranolaCsvParse", round).c_str(), BM_GranolaCsvParse)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark(round_name("BM_GranolaCsvImport", round).c_str(), BM_GranolaCsvImport)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark(round_name("BM_GranolaRowsBareWrite", round).c_str(), BM_GranolaRowsBareWrite)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double best = 0;
  for (int round = 1; round <= kRounds; ++round) {
    const auto import = reporter.seconds(round_name("BM_GranolaCsvImport", round) + "/iterations:1");
    const auto parse = reporter.seconds(round_name("BM_GranolaCsvParse", round) + "/iterations:1");
    if (!import || !parse || *parse <= 0) continue;
    const double ratio = *import / *parse;
    if (best == 0 || ratio < best) best = ratio;
    const auto bare = reporter.seconds(round_name("BM_GranolaRowsBareWrite", round) + "/iterations:1");
    std::printf("ratio round %d: granola csv import / its parse %.2f (import %.2f s, parse %.2f s)\n", round, ratio,
                *import, *parse);
    if (bare && *bare > 0)
      std::printf("ratio round %d: granola csv import / the same rows stored by bare SQLite %.2f (bare %.2f s)\n", round,
                  *import / *bare, *bare);
  }
  if (best > 0) std::printf("ratio %-45s %.2f (goal %.1f)\n", "granola csv import / its parse, best round", best, kGoal);
  fs::remove_all(folder());
  benchmark::Shutdown();
  return 0;
}
