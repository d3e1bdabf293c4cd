// Reading an oversized export archive: nine Otter transcripts of 63 MiB each, 1 MB or so of
// deflate (together they are over the 512 MiB archive bound), and eight of them, which stay under
// the archive bound; each entry declares more than the 16 MiB transcript bound, so it is skipped
// unread. Each parse runs in a child process so that its peak resident set is its own; the time and
// the peak are printed. Goals: the oversized archive is answered within 1 s, and no archive takes
// more than 100 MiB. (meeting_export_memory_bench measures exports whose transcripts are read.)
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
#include <string>

#include "meeting_import/parse.h"

namespace {

namespace fs = std::filesystem;
namespace mi = orvalo::meeting_import;

constexpr std::size_t kEntryBytes = 63u << 20;

fs::path folder() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "orvalo-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
  }();
  return dir;
}

// A zip of `entries` transcripts of kEntryBytes each: a title line, then lines of words without
// any speaker turn, written through a 1 MiB block so that making it holds little.
fs::path archive_of(int entries) {
  const fs::path path = folder() / ("otter-" + std::to_string(entries) + ".zip");
  if (fs::exists(path)) return path;
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_zip_set_compression_deflate(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) std::abort();
  std::string block;
  while (block.size() < (1u << 20)) block += "just some words on a line\n";
  block.resize(1u << 20);
  for (int i = 0; i < entries; ++i) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, ("Weekly sync " + std::to_string(i) + ".txt").c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(kEntryBytes));
    archive_write_header(a, e);
    for (std::size_t done = 0; done < kEntryBytes; done += block.size()) archive_write_data(a, block.data(), block.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return path;
}

struct Outcome {
  double seconds = 0;
  long peak_kib = 0;
  int exit_code = -1;
};

// Parses `path` as an Otter export in a child; exit 0 when the answer starts with `answer`.
Outcome parse_in_child(const fs::path& path, const std::string& answer) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    auto parsed = mi::parse_meeting_import(mi::ImportSource::OtterTxt, path.string(), std::nullopt);
    const std::string got = parsed ? "ok" : parsed.error();
    if (!got.starts_with(answer)) std::fprintf(stderr, "unexpected answer: %s\n", got.c_str());
    ::_exit(got.starts_with(answer) ? 0 : 1);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  Outcome out;
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.peak_kib = usage.ru_maxrss;
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

void run(benchmark::State& state, int entries, const std::string& answer) {
  const fs::path path = archive_of(entries);
  long peak = 0;
  for (auto _ : state) {
    const Outcome o = parse_in_child(path, answer);
    if (o.exit_code != 0) {
      state.SkipWithError("wrong answer");
      break;
    }
    peak = std::max(peak, o.peak_kib);
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
  state.counters["archive_KiB"] = static_cast<double>(fs::file_size(path)) / 1024.0;
}

void BM_NineEntriesOverTheArchiveBound(benchmark::State& state) {
  run(state, 9, "zip_unreadable: archive too large");
}
void BM_EightEntriesReadOneByOne(benchmark::State& state) { run(state, 8, "otter_no_transcripts"); }

BENCHMARK(BM_NineEntriesOverTheArchiveBound)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EightEntriesReadOneByOne)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (const auto& [entries, answer] : {std::pair{9, "zip_unreadable: archive too large"}, std::pair{8, "otter_no_transcripts"}}) {
    const Outcome o = parse_in_child(archive_of(entries), answer);
    std::printf("%d entries of 63 MiB (%ju KiB compressed): %.3f s, peak RSS %.1f MiB (goal: under 100 MiB%s)\n",
                entries, static_cast<std::uintmax_t>(fs::file_size(archive_of(entries)) / 1024), o.seconds,
                static_cast<double>(o.peak_kib) / 1024.0, entries == 9 ? ", within 1 s" : "");
  }
  fs::remove_all(folder());
  benchmark::Shutdown();
  return 0;
}
