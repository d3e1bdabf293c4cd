// Importing a one-hour AAC recording (44.1 kHz stereo in M4A): the import worker's conversion
// (decode, mix to mono, resample to 16 kHz, write meeting.wav) against the ffmpeg tool doing the
// same job (`ffmpeg -i in -ac 1 -ar 16000 out.wav`) on the same file. Prints the ratio and the
// conversion's peak memory growth for a ten-minute and the one-hour file: it must not grow with
// the length of the recording.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "managers/meeting/upload/recording_import_worker.h"

#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;
namespace upload = orvalo::managers::meeting::upload;

fs::path folder() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "orvalo-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
  }();
  return dir;
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// A tone with a slow sweep, AAC 96 kbit/s, made once per run.
fs::path source(int minutes) {
  const fs::path path = folder() / ("source-" + std::to_string(minutes) + "min.m4a");
  if (!fs::exists(path)) {
    const std::string seconds = std::to_string(minutes * 60);
    if (!run("/usr/bin/ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
             "\"aevalsrc=0.3*sin(2*PI*(300+100*sin(t/7))*t)|0.3*sin(2*PI*500*t):s=44100:d=" + seconds + "\" "
             "-c:a aac -b:a 96k '" + path.string() + "'"))
      std::abort();
  }
  return path;
}

// The resident-set peak since the last reset, in KiB (VmHWM of /proc/self/status).
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The same audio as ADTS (no container index), copied without re-encoding.
fs::path adts_source(int minutes) {
  const fs::path path = folder() / ("source-" + std::to_string(minutes) + "min.aac");
  if (!fs::exists(path) && !run("/usr/bin/ffmpeg -hide_banner -loglevel error -nostdin -y -i '" +
                                source(minutes).string() + "' -c copy -f adts '" + path.string() + "'"))
    std::abort();
  return path;
}

// How much the resident set grows at its peak while converting `path`.
long conversion_peak_growth_kib(const fs::path& path, const char* extension) {
  const fs::path out = folder() / "peak";
  fs::create_directories(out);
  reset_peak();
  const long before = resident_kib();
  auto done = upload::convert_recording_file(path, extension, out);
  if (!done) std::abort();
  return peak_kib() - before;
}

void BM_ImportWorkerConversion(benchmark::State& state) {
  const fs::path in = source(60);
  const fs::path out = folder() / "worker";
  fs::create_directories(out);
  for (auto _ : state) {
    auto done = upload::convert_recording_file(in, "m4a", out);
    if (!done) {
      state.SkipWithError(done.error().c_str());
      break;
    }
    state.counters["duration_ms"] = static_cast<double>(done->duration_ms);
  }
}

void BM_FfmpegToolSameJob(benchmark::State& state) {
  const fs::path in = source(60);
  const fs::path out = folder() / "ffmpeg.wav";
  for (auto _ : state) {
    if (!run("/usr/bin/ffmpeg -hide_banner -loglevel error -nostdin -y -i '" + in.string() +
             "' -ac 1 -ar 16000 '" + out.string() + "'")) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
  }
}

BENCHMARK(BM_ImportWorkerConversion)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FfmpegToolSameJob)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  (void)source(10);
  (void)source(60);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("import worker conversion / ffmpeg tool, one-hour AAC", "BM_ImportWorkerConversion",
                       "BM_FfmpegToolSameJob");
  // Warm the allocator once, then measure each length.
  (void)conversion_peak_growth_kib(source(10), "m4a");
  const long ten = conversion_peak_growth_kib(source(10), "m4a");
  const long hour = conversion_peak_growth_kib(source(60), "m4a");
  std::printf("peak memory growth of the conversion, M4A: %ld KiB for 10 min, %ld KiB for 60 min\n", ten, hour);
  const long ten_adts = conversion_peak_growth_kib(adts_source(10), "aac");
  const long hour_adts = conversion_peak_growth_kib(adts_source(60), "aac");
  std::printf("peak memory growth of the conversion, ADTS: %ld KiB for 10 min, %ld KiB for 60 min\n", ten_adts,
              hour_adts);
  fs::remove_all(folder());
  benchmark::Shutdown();
  return 0;
}
