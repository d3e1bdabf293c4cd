// The Granola cache import of a generated cache (500 meetings of 200 transcript entries each)
// against the least SQLite can do for the same rows: a bare prepared-statement loop that inserts
// each meeting and its segments in one transaction. Both write into a freshly migrated history.db
// (made outside the timing). Prints the ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "logging/log.h"
#include "managers/history/database.h"
#include "managers/meeting/granola_cache_import.h"

#include "ratio_reporter.h"
#include "silent_log.h"

namespace {

namespace fs = std::filesystem;
namespace history = orvalo::managers::history;
namespace mm = orvalo::managers::meeting;

constexpr int kMeetings = 500;
constexpr int kSegments = 200;

fs::path make_folder() {
  std::string pattern = (fs::temp_directory_path() / "orvalo-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

std::string generated_cache() {
  nlohmann::json documents = nlohmann::json::object(), transcripts = nlohmann::json::object();
  for (int m = 0; m < kMeetings; ++m) {
    const std::string id = "doc-" + std::to_string(m);
    documents[id] = {{"title", "Meeting " + std::to_string(m)},
                     {"created_at", "2024-03-05T10:30:00Z"},
                     {"notes_markdown", "# Notes\n- point one\n- point two"}};
    nlohmann::json entries = nlohmann::json::array();
    for (int s = 0; s < kSegments; ++s) {
      entries.push_back({{"text", "segment words number " + std::to_string(s)},
                         {"start_timestamp", 1000.0 + s * 2.5},
                         {"source", s % 2 ? "mic" : "system"}});
    }
    transcripts[id] = std::move(entries);
  }
  return nlohmann::json{{"documents", documents}, {"transcripts", transcripts}}.dump();
}

// A HOME holding the cache, shared by every iteration.
const fs::path& bench_home() {
  static const fs::path home = [] {
    fs::path h = make_folder();
    fs::create_directories(h / "Library/Application Support/Granola");
    std::FILE* f = std::fopen((h / "Library/Application Support/Granola/cache-v1.json").c_str(), "wb");
    const std::string text = generated_cache();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return h;
  }();
  return home;
}

// A migrated history.db in a fresh account folder.
fs::path fresh_database() {
  const fs::path folder = make_folder();
  if (!history::open_history_database(folder)) std::abort();
  return history::database_path(folder);
}

void BM_ReadGranolaCache(benchmark::State& state) {
  setenv("HOME", bench_home().c_str(), 1);
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path db = fresh_database();
    state.ResumeTiming();
    auto report = mm::read_granola_cache({.db_path = db});
    if (!report || report->imported != kMeetings) state.SkipWithError(report ? "not every meeting imported" : report.error().c_str());
    state.PauseTiming();
    fs::remove_all(db.parent_path());
    state.ResumeTiming();
  }
}

void BM_BarePreparedInsertsOfTheSameRows(benchmark::State& state) {
  static const std::vector<mm::ImportedMeetingRow> rows = [] {
    std::string text = generated_cache();
    return mm::granola_meeting_rows(text, orvalo::core::Clock::system()).value();
  }();
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path db_path = fresh_database();
    state.ResumeTiming();
    sqlite3* db = nullptr;
    sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_stmt* meeting = nullptr;
    sqlite3_stmt* segment = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO meetings (id, title, source, template_id, started_at, duration_ms, status, "
                       "has_system_audio, sections, usage_reported) VALUES (?1, ?2, 'granola-import', 'standard', "
                       "?3, ?4, 'ready', 0, ?5, 1)",
                       -1, &meeting, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES (?1, ?2, ?3, ?4, ?5)",
                       -1, &segment, nullptr);
    for (const auto& row : rows) {
      sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      sqlite3_bind_text(meeting, 1, row.id.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(meeting, 2, row.title.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(meeting, 3, row.started_at);
      sqlite3_bind_int64(meeting, 4, row.duration_ms);
      sqlite3_bind_text(meeting, 5, row.sections.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(meeting) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
      sqlite3_reset(meeting);
      for (const auto& s : row.segments) {
        sqlite3_bind_text(segment, 1, row.id.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(segment, 2, s.speaker.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(segment, 3, s.start_ms);
        sqlite3_bind_int64(segment, 4, s.end_ms);
        sqlite3_bind_text(segment, 5, s.text.c_str(), -1, SQLITE_STATIC);
        sqlite3_step(segment);
        sqlite3_reset(segment);
      }
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(meeting);
    sqlite3_finalize(segment);
    sqlite3_close(db);
    state.PauseTiming();
    fs::remove_all(db_path.parent_path());
    state.ResumeTiming();
  }
}

BENCHMARK(BM_ReadGranolaCache)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BarePreparedInsertsOfTheSameRows)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  const auto silence = silence_logs();
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("read_granola_cache / bare prepared inserts", "BM_ReadGranolaCache",
                       "BM_BarePreparedInsertsOfTheSameRows");
  std::error_code ec;
  fs::remove_all(bench_home(), ec);
  benchmark::Shutdown();
  return 0;
}
