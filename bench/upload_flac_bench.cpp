// One hour of meeting.wav (57,600,000 samples of speech-like audio, 16 kHz mono 16-bit) turned into
// upload.flac by encode_upload_flac, against the `flac` command-line encoder at block size 4096 on
// the same file. Prints the ratio, both output sizes and the process's peak resident size.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "managers/meeting/speaker_upload.h"
#include "managers/meeting/wav_writer.h"

#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;
namespace meeting = orvalo::managers::meeting;

constexpr std::size_t kSamples = 16000ull * 3600;

// The temporary folder with the hour's meeting.wav, made once for both benchmarks.
const fs::path& folder() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "orvalo-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    const fs::path d = pattern;
    auto w = meeting::MeetingWavWriter::create(d / "meeting.wav");
    if (!w) std::abort();
    // Voiced bursts (a few harmonics under a slow envelope) with pauses and a little noise.
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < kSamples; ++i) {
      const double t = static_cast<double>(i) / 16000.0;
      const double envelope = std::max(0.0, std::sin(2.0 * M_PI * 0.3 * t));
      const double f0 = 140.0 + 30.0 * std::sin(2.0 * M_PI * 0.05 * t);
      double v = 0;
      for (int h = 1; h <= 4; ++h) v += std::sin(2.0 * M_PI * f0 * h * t) / h;
      noise = noise * 1664525u + 1013904223u;
      const double n = (static_cast<double>(noise >> 16) / 65536.0 - 0.5) * 0.02;
      if (!w->write_sample(meeting::to_file_sample(static_cast<float>(0.3 * envelope * v + n)))) std::abort();
    }
    if (!w->finalize()) std::abort();
    return d;
  }();
  return dir;
}

void BM_EncodeUploadFlacHour(benchmark::State& state) {
  const fs::path& d = folder();
  std::uint64_t size = 0;
  for (auto _ : state) {
    auto r = meeting::encode_upload_flac(d / "meeting.wav", d / "upload.flac");
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    size = *r;
  }
  state.counters["flac_MB"] = static_cast<double>(size) / 1e6;
  // The process's peak resident size after the encodings: far below the 115 MB of the WAV, as
  // the file is streamed through fixed buffers.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_FlacCommandLineHour(benchmark::State& state) {
  const fs::path& d = folder();
  const std::string command = "flac --silent --force --blocksize=4096 -o '" + (d / "cli.flac").string() +
                              "' '" + (d / "meeting.wav").string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("the flac command failed (is the flac package installed?)");
      break;
    }
  }
  std::error_code ec;
  state.counters["flac_MB"] = static_cast<double>(fs::file_size(d / "cli.flac", ec)) / 1e6;
}

BENCHMARK(BM_EncodeUploadFlacHour)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FlacCommandLineHour)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("encode_upload_flac / flac command line (block size 4096), one hour", "BM_EncodeUploadFlacHour",
                       "BM_FlacCommandLineHour");
  fs::remove_all(folder());
  benchmark::Shutdown();
  return 0;
}
