// Peak memory of the meeting-file import and its preview on two generated exports of the sizes
// users send: a zip of eight Otter transcripts (about 1.9 MB compressed, ~12 MiB of turns each)
// and a zip of one Granola CSV (about 1.36 MB compressed, 100 MiB of 20,000 rows). Each import
// (into a freshly migrated history.db) and each preview runs in a child process, so that the
// resident high-water mark measured around it (ru_maxrss of the child) is its own; the time and
// the peak are printed beside the goal: under 100 MiB for any archive.
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "managers/history/database.h"
#include "managers/meeting/file_import.h"
#include "meeting_import/preview.h"
#include "granola_export.h"
#include "silent_log.h"

namespace {

namespace fs = std::filesystem;
namespace mi = orvalo::meeting_import;
namespace mm = orvalo::managers::meeting;
namespace history = orvalo::managers::history;

constexpr double kGoalMiB = 100.0;

fs::path folder() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "orvalo-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
  }();
  return dir;
}

// Writes `entries` (name, content made by the callback in pieces) as a deflated zip.
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::function<std::string()>>>& entries) {
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_zip_set_compression_deflate(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) std::abort();
  for (const auto& [name, make] : entries) {
    const std::string content = make();
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    archive_write_header(a, e);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// A long Otter transcript: a title, a date, then turns of three speakers, each a time and six
// short lines (about 12 MiB, 65,000 turns).
std::string otter_transcript(int index) {
  std::string t = "Planning review " + std::to_string(index) + "\nRecorded on: Mar 05, 2024\n\n";
  const char* speakers[] = {"Alice Chen", "Bob Marley", "Carol King"};
  const char* words[] = {"so the plan", "is to ship", "the importer", "next week", "after review", "and tests"};
  auto two = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  for (int turn = 0; t.size() < (12u << 20); ++turn) {
    const int s = turn * 7;
    t += std::string(speakers[turn % 3]) + " " + std::to_string(s / 3600) + ":" + two(s / 60 % 60) + ":" + two(s % 60) + "\n";
    for (int k = 0; k < 6; ++k) t += std::string(words[(turn + k) % 6]) + " " + words[k] + " item " + std::to_string(turn % 6) + "\n";
  }
  return t;
}

const fs::path& otter_zip() {
  static const fs::path path = [] {
    const fs::path p = folder() / "otter-export.zip";
    std::vector<std::pair<std::string, std::function<std::string()>>> entries;
    for (int i = 0; i < 8; ++i) entries.push_back({"Planning review " + std::to_string(i) + ".txt", [i] { return otter_transcript(i); }});
    write_zip(p, entries);
    return p;
  }();
  return path;
}

const fs::path& granola_zip() {
  static const fs::path path = [] {
    const fs::path p = folder() / "granola-export.zip";
    write_zip(p, {{"granola.csv", granola_export_csv}});
    return p;
  }();
  return path;
}

struct Outcome {
  double seconds = 0;
  double peak_mib = 0;
  bool ok = false;
};

// Runs `work` in a child process; its answer (true: as expected) and its resident high-water mark.
Outcome in_child(const std::function<bool()>& work) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) ::_exit(work() ? 0 : 1);
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  Outcome out;
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

Outcome import_in_child(mi::ImportSource source, const fs::path& path) {
  const fs::path account = folder() / ("account-" + std::to_string(::getpid()) + "-" +
                                       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(account);
  if (!history::open_history_database(account)) std::abort();
  const fs::path db = history::database_path(account);
  const Outcome o = in_child([&] {
    const auto silence = silence_logs();
    const auto labels = mm::import_labels(source);
    auto report = mm::insert_imported_meetings({.db_path = db}, source, path.string(), std::nullopt, labels.source,
                                               labels.id_prefix);
    if (!report) std::fprintf(stderr, "import failed: %s\n", report.error().c_str());
    return report && report->imported > 0;
  });
  fs::remove_all(account);
  return o;
}

Outcome preview_in_child(mi::ImportSource source, const fs::path& path) {
  return in_child([&] {
    const auto silence = silence_logs();
    auto preview = mi::preview_meeting_import(source, path.string(), std::nullopt);
    if (!preview) std::fprintf(stderr, "preview failed: %s\n", preview.error().c_str());
    return preview && preview->total > 0;
  });
}

void run(benchmark::State& state, const std::function<Outcome()>& once) {
  double peak = 0;
  for (auto _ : state) {
    const Outcome o = once();
    if (!o.ok) {
      state.SkipWithError("wrong answer");
      break;
    }
    peak = std::max(peak, o.peak_mib);
  }
  state.counters["peak_rss_MiB"] = peak;
  state.counters["goal_MiB"] = kGoalMiB;
}

void BM_OtterArchiveImport(benchmark::State& state) {
  run(state, [] { return import_in_child(mi::ImportSource::OtterTxt, otter_zip()); });
}
void BM_OtterArchivePreview(benchmark::State& state) {
  run(state, [] { return preview_in_child(mi::ImportSource::OtterTxt, otter_zip()); });
}
void BM_GranolaArchiveImport(benchmark::State& state) {
  run(state, [] { return import_in_child(mi::ImportSource::GranolaCsv, granola_zip()); });
}
void BM_GranolaArchivePreview(benchmark::State& state) {
  run(state, [] { return preview_in_child(mi::ImportSource::GranolaCsv, granola_zip()); });
}

BENCHMARK(BM_OtterArchiveImport)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OtterArchivePreview)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GranolaArchiveImport)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GranolaArchivePreview)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const struct {
    const char* what;
    const fs::path* zip;
    std::function<Outcome()> once;
  } runs[] = {
      {"Otter archive, 8 transcripts: import", &otter_zip(), [] { return import_in_child(mi::ImportSource::OtterTxt, otter_zip()); }},
      {"Otter archive, 8 transcripts: preview", &otter_zip(), [] { return preview_in_child(mi::ImportSource::OtterTxt, otter_zip()); }},
      {"Granola archive, 1 CSV: import", &granola_zip(), [] { return import_in_child(mi::ImportSource::GranolaCsv, granola_zip()); }},
      {"Granola archive, 1 CSV: preview", &granola_zip(), [] { return preview_in_child(mi::ImportSource::GranolaCsv, granola_zip()); }},
  };
  for (const auto& r : runs) {
    const Outcome o = r.once();
    std::printf("%s (%.2f MB compressed): %.2f s, peak RSS %.1f MiB (goal: under %.0f MiB)%s\n", r.what,
                static_cast<double>(fs::file_size(*r.zip)) / 1e6, o.seconds, o.peak_mib, kGoalMiB,
                o.ok ? "" : " [wrong answer]");
  }
  fs::remove_all(folder());
  benchmark::Shutdown();
  return 0;
}
