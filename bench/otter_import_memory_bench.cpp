// Memory of reading Otter archives as large as the import's bounds let through, above the memory
// the process held before it started (peak resident set over idle). Each preview and each import
// (into a freshly migrated history.db) runs in a child process that reads its own VmRSS before
// the work and its VmHWM after it, so the figure is the reading's own. Archives of eight
// transcripts each:
//   - 199,000 turns per transcript (about 4.6 MB of deflate; under the 16 MiB file bound and the
//     200,000-turn bound), of four speakers, and of 199,000 speakers (each turn another one);
//   - just under 16 MiB per transcript in four turns (few, huge segments);
//   - just under 16 MiB per transcript of speaker lines without text, each line another speaker
//     (more speakers than one transcript may have: each is refused, after being read).
// Goal: no archive takes more than 100 MiB over idle, for the preview or the import, whether the
// archive is accepted or refused.
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "managers/history/database.h"
#include "managers/meeting/file_import.h"
#include "meeting_import/preview.h"
#include "silent_log.h"

namespace {

namespace fs = std::filesystem;
namespace mi = orvalo::meeting_import;
namespace mm = orvalo::managers::meeting;
namespace history = orvalo::managers::history;

constexpr double kGoalMiB = 100.0;
constexpr int kFiles = 8;

fs::path folder() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "orvalo-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
  }();
  return dir;
}

// Writes kFiles entries made by `make` (given the entry's number) as a deflated zip.
fs::path write_zip(const std::string& name, const std::function<std::string(int)>& make) {
  const fs::path path = folder() / name;
  if (fs::exists(path)) return path;
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_zip_set_compression_deflate(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) std::abort();
  for (int i = 0; i < kFiles; ++i) {
    const std::string content = make(i);
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, ("Call " + std::to_string(i) + ".txt").c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    archive_write_header(a, e);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return path;
}

std::string two(int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); }

// 199,000 turns of four speakers: a time and a short line of what was said each.
std::string many_turns(int index) {
  std::string t = "Stand-up " + std::to_string(index) + "\nRecorded on: Mar 05, 2024\n\n";
  const char* speakers[] = {"Alice Chen", "Bob Marley", "Carol King", "Dan Brown"};
  const char* lines[] = {"yes, that works for me", "let's move it to Friday", "I'll take that one",
                         "can you share the doc", "sounds good"};
  for (int turn = 0; turn < 199'000; ++turn) {
    const int s = turn * 3;
    t += std::string(speakers[turn % 4]) + " " + std::to_string(s / 3600) + ":" + two(s / 60 % 60) + ":" +
         two(s % 60) + "\n" + lines[(turn * 7 + index) % 5] + " " + std::to_string(turn % 100) + "\n";
  }
  return t;
}

// 199,000 turns, each of another speaker ("Participant 1" ...), with a short line each.
std::string many_speakers(int index) {
  std::string t = "Town hall " + std::to_string(index) + "\nRecorded on: Mar 05, 2024\n\n";
  for (int turn = 0; turn < 199'000; ++turn) {
    const int s = turn * 3;
    t += "Participant " + std::to_string(turn + 1) + " " + std::to_string(s / 3600) + ":" + two(s / 60 % 60) + ":" +
         two(s % 60) + "\nthanks, a question " + std::to_string(turn % 100) + "\n";
  }
  return t;
}

// Just under 16 MiB in four turns, each a very long text.
std::string long_turns(int index) {
  std::string t = "Lecture " + std::to_string(index) + "\n";
  const std::string words = "and so the argument goes on from here ";
  for (int turn = 0; turn < 4; ++turn) {
    t += "Speaker " + std::to_string(turn) + " " + std::to_string(turn * 10) + ":00\n";
    while (t.size() < static_cast<std::size_t>(turn + 1) * (((16u << 20) - 4096) / 4)) t += words;
    t += "\n";
  }
  return t;
}

// Just under 16 MiB of speaker lines, each of another speaker and none with text, then one turn.
std::string silent_speakers(int index) {
  std::string t = "Roll call " + std::to_string(index) + "\n";
  for (int n = 0; t.size() < (16u << 20) - 64; ++n) t += "Guest number " + std::to_string(n) + " 0:01\n";
  t += "Host 0:02\nwelcome all\n";
  return t;
}

const fs::path& many_turns_zip() {
  static const fs::path p = write_zip("otter-many-turns.zip", many_turns);
  return p;
}
const fs::path& many_speakers_zip() {
  static const fs::path p = write_zip("otter-many-speakers.zip", many_speakers);
  return p;
}
const fs::path& long_turns_zip() {
  static const fs::path p = write_zip("otter-long-turns.zip", long_turns);
  return p;
}
const fs::path& silent_speakers_zip() {
  static const fs::path p = write_zip("otter-silent-speakers.zip", silent_speakers);
  return p;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

struct Outcome {
  double seconds = 0;
  double over_idle_mib = 0;
  bool ok = false;
};

// Runs `work` in a child process: whether it answered as expected, and its resident high-water
// mark above the resident set it had just before the work.
Outcome in_child(const std::function<bool()>& work) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::abort();
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    // Memory the parent freed (the archives it made) would be reused without counting: it goes
    // back to the system first. Then the high-water mark starts again from what is resident now
    // (5: reset VmHWM).
    ::malloc_trim(0);
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long idle = status_kib("VmRSS");
    const bool ok = work();
    const long peak = status_kib("VmHWM");
    const long over = peak - idle;
    (void)!::write(pipe_fds[1], &over, sizeof over);
    ::_exit(ok ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  long over = -1;
  (void)!::read(pipe_fds[0], &over, sizeof over);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  Outcome out;
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.over_idle_mib = static_cast<double>(over) / 1024.0;
  out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && over >= 0;
  return out;
}

// Whether an answer is the one expected: "" for success, else the error text.
bool as_expected(const std::string& error, const std::string& expected) {
  if (error != expected) std::fprintf(stderr, "unexpected answer: %s\n", error.empty() ? "success" : error.c_str());
  return error == expected;
}

Outcome import_in_child(const fs::path& path, const std::string& expected) {
  const fs::path account = folder() / ("account-" + std::to_string(::getpid()) + "-" +
                                       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(account);
  if (!history::open_history_database(account)) std::abort();
  const fs::path db = history::database_path(account);
  const Outcome o = in_child([&] {
    const auto silence = silence_logs();
    const auto labels = mm::import_labels(mi::ImportSource::OtterTxt);
    auto report = mm::insert_imported_meetings({.db_path = db}, mi::ImportSource::OtterTxt, path.string(),
                                               std::nullopt, labels.source, labels.id_prefix);
    if (report && report->imported != kFiles) std::fprintf(stderr, "imported %u\n", report->imported);
    return as_expected(report ? "" : report.error(), expected) && (!report || report->imported == kFiles);
  });
  fs::remove_all(account);
  return o;
}

Outcome preview_in_child(const fs::path& path, const std::string& expected) {
  return in_child([&] {
    const auto silence = silence_logs();
    auto preview = mi::preview_meeting_import(mi::ImportSource::OtterTxt, path.string(), std::nullopt);
    return as_expected(preview ? "" : preview.error(), expected) && (!preview || preview->total == kFiles);
  });
}

struct Run {
  const char* what;
  const fs::path& (*zip)();
  bool import;
  const char* expected;  // "" for success
};
const Run kRuns[] = {
    {"8 transcripts of 199,000 turns: preview", many_turns_zip, false, ""},
    {"8 transcripts of 199,000 turns: import", many_turns_zip, true, ""},
    {"8 transcripts of 199,000 speakers: preview", many_speakers_zip, false, ""},
    {"8 transcripts of 199,000 speakers: import", many_speakers_zip, true, ""},
    {"8 transcripts of 16 MiB in 4 turns: preview", long_turns_zip, false, ""},
    {"8 transcripts of 16 MiB in 4 turns: import", long_turns_zip, true, ""},
    {"8 transcripts of 16 MiB of silent speakers: preview", silent_speakers_zip, false, "otter_no_transcripts"},
    {"8 transcripts of 16 MiB of silent speakers: import", silent_speakers_zip, true, "otter_no_transcripts"},
};

Outcome once(const Run& r) {
  return r.import ? import_in_child(r.zip(), r.expected) : preview_in_child(r.zip(), r.expected);
}

void run(benchmark::State& state, const Run& r) {
  double peak = 0;
  for (auto _ : state) {
    const Outcome o = once(r);
    if (!o.ok) {
      state.SkipWithError("wrong answer");
      break;
    }
    peak = std::max(peak, o.over_idle_mib);
  }
  state.counters["over_idle_MiB"] = peak;
  state.counters["goal_MiB"] = kGoalMiB;
}

void BM_ManyTurnsPreview(benchmark::State& state) { run(state, kRuns[0]); }
void BM_ManyTurnsImport(benchmark::State& state) { run(state, kRuns[1]); }
void BM_ManySpeakersPreview(benchmark::State& state) { run(state, kRuns[2]); }
void BM_ManySpeakersImport(benchmark::State& state) { run(state, kRuns[3]); }
void BM_LongTurnsPreview(benchmark::State& state) { run(state, kRuns[4]); }
void BM_LongTurnsImport(benchmark::State& state) { run(state, kRuns[5]); }
void BM_SilentSpeakersPreview(benchmark::State& state) { run(state, kRuns[6]); }
void BM_SilentSpeakersImport(benchmark::State& state) { run(state, kRuns[7]); }

BENCHMARK(BM_ManyTurnsPreview)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ManyTurnsImport)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ManySpeakersPreview)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ManySpeakersImport)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LongTurnsPreview)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LongTurnsImport)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SilentSpeakersPreview)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SilentSpeakersImport)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (const Run& r : kRuns) {
    const Outcome o = once(r);
    std::printf("%s (%.2f MB compressed): %.2f s, peak RSS %.1f MiB over idle (goal: at most %.0f MiB)%s\n", r.what,
                static_cast<double>(fs::file_size(r.zip())) / 1e6, o.seconds, o.over_idle_mib, kGoalMiB,
                o.ok ? "" : " [wrong answer]");
  }
  fs::remove_all(folder());
  benchmark::Shutdown();
  return 0;
}
