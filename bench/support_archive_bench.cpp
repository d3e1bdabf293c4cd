// The support archive and the log scrub against their floors, printed as ratios:
//   - the archive of 50 MB of log files (ten 5 MB files), unscrubbed and scrubbed, against zlib
//     level 6 of the same bytes held in memory (the compression every archive has to pay);
//   - scrub_logs on a 5 MB log with 5 % matching lines against a plain line-by-line copy of the
//     same file into a temporary file and back over it.
// Runs in a temporary folder of its own, removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "commands/support/archive.h"
#include "commands/support/support_commands.h"

#include "ratio_reporter.h"
#include "silent_log.h"

namespace {

using namespace orvalo;
namespace fs = std::filesystem;

fs::path g_root;
std::string g_all;  // every byte of the 50 MB log folder, for the in-memory reference

// A log of about `bytes` bytes in the logger's line form; every twentieth line carries user text.
std::string log_text(std::size_t bytes, int seed) {
  std::string out;
  out.reserve(bytes + 200);
  for (int i = 0; out.size() < bytes; ++i) {
    out += "[2026-01-31][13:45:07][orvalo_app_lib::managers::transcription][INFO] ";
    if (i % 20 == 0) out += "Transcription result: the quick brown fox " + std::to_string(i * seed) + "\n";
    else out += "model warm in " + std::to_string((i * 7919 + seed) % 100000) + " ms, chunk " + std::to_string(i) + "\n";
  }
  return out;
}

void write_text(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

void BM_ZlibLevel6InMemory(benchmark::State& state) {
  std::string out(compressBound(g_all.size()) + 64, '\0');
  for (auto _ : state) {
    z_stream s{};
    deflateInit2(&s, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    s.next_in = reinterpret_cast<Bytef*>(g_all.data());
    s.avail_in = static_cast<uInt>(g_all.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    benchmark::DoNotOptimize(s.total_out);
    deflateEnd(&s);
  }
}
BENCHMARK(BM_ZlibLevel6InMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

void archive(benchmark::State& state, bool scrub) {
  const auto info = commands::support::collect_system_info();
  const fs::path target = g_root / "bench.tar.gz";
  for (auto _ : state) {
    fs::remove(target);
    commands::support::ArchiveOptions o{.log_folder = g_root / "logs",
                                        .archive_path = target,
                                        .base_name = "orvalo-support-bench",
                                        .info = info,
                                        .scrub = scrub,
                                        .home_text = "/home/bench",
                                        .mode = 0600};
    if (!commands::support::build_support_archive(o)) state.SkipWithError("archive failed");
  }
}
void BM_ArchiveUnscrubbed(benchmark::State& state) { archive(state, false); }
void BM_ArchiveScrubbed(benchmark::State& state) { archive(state, true); }
BENCHMARK(BM_ArchiveUnscrubbed)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveScrubbed)->Iterations(3)->Unit(benchmark::kMillisecond);

const std::string& scrub_fixture() {
  static const std::string text = log_text(5'000'000, 3);
  return text;
}

void BM_ScrubLogs(benchmark::State& state) {
  const fs::path folder = g_root / "scrub";
  for (auto _ : state) {
    state.PauseTiming();
    write_text(folder / "orvalo.log", scrub_fixture());
    state.ResumeTiming();
    auto report = commands::support::scrub_log_folder(folder, "/home/bench");
    if (!report || report->files_changed != 1) state.SkipWithError("scrub failed");
  }
}
BENCHMARK(BM_ScrubLogs)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_PlainLineCopy(benchmark::State& state) {
  const fs::path folder = g_root / "scrub";
  for (auto _ : state) {
    state.PauseTiming();
    write_text(folder / "orvalo.log", scrub_fixture());
    state.ResumeTiming();
    {
      std::ifstream in(folder / "orvalo.log", std::ios::binary);
      std::ofstream out(folder / "orvalo.copy", std::ios::binary);
      std::string line;
      while (std::getline(in, line)) out << line << '\n';
    }
    fs::rename(folder / "orvalo.copy", folder / "orvalo.log");
  }
}
BENCHMARK(BM_PlainLineCopy)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/orvalo-support-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  g_root = tmpl;
  ::setenv("HOME", g_root.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (g_root / "data").c_str(), 1);
  fs::create_directories(g_root / "logs");
  fs::create_directories(g_root / "scrub");
  for (int i = 0; i < 10; ++i) {
    const std::string text = log_text(5'000'000, i + 1);
    write_text(g_root / "logs" / ("orvalo_" + std::to_string(i) + ".log"), text);
    g_all += text;
  }
  const auto silence = silence_logs();

  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  benchmark::Shutdown();

  std::printf("\n");
  reporter.print_ratio("archive unscrubbed / zlib level 6 in memory (<= 1.2)", "BM_ArchiveUnscrubbed",
                       "BM_ZlibLevel6InMemory");
  reporter.print_ratio("archive scrubbed / zlib level 6 in memory (<= 2)", "BM_ArchiveScrubbed",
                       "BM_ZlibLevel6InMemory");
  reporter.print_ratio("scrub_logs 5 MB / plain line copy (<= 3)", "BM_ScrubLogs", "BM_PlainLineCopy");

  std::error_code ec;
  fs::remove_all(g_root, ec);
  return 0;
}
