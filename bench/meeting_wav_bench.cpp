// One hour of a meeting channel (57,600,000 samples) through MeetingWavWriter, a frame of 480
// samples per write with a flush every 160 frames, as the recording pipeline does, against one buffered write of the
// same bytes (header and samples) through a plain stream. Prints the ratio.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "managers/meeting/wav_writer.h"

#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;
namespace meeting = orvalo::managers::meeting;

constexpr std::size_t kSamples = 16000ull * 3600;
constexpr std::size_t kFrame = 480;
constexpr std::size_t kFlushEvery = 160 * kFrame;

fs::path make_folder() {
  std::string pattern = (fs::temp_directory_path() / "orvalo-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

const std::vector<std::int16_t>& samples() {
  static const std::vector<std::int16_t> s = [] {
    std::vector<std::int16_t> v(kSamples);
    for (std::size_t i = 0; i < kSamples; ++i) v[i] = static_cast<std::int16_t>((i * 7919) & 0x7fff);
    return v;
  }();
  return s;
}

void BM_MeetingWavWriterHourWithFlushes(benchmark::State& state) {
  const auto& s = samples();
  const fs::path folder = make_folder();
  for (auto _ : state) {
    auto w = meeting::MeetingWavWriter::create(folder / "mic.wav");
    if (!w) {
      state.SkipWithError(w.error().message().c_str());
      break;
    }
    for (std::size_t at = 0; at < s.size(); at += kFrame) {
      (void)w->write_samples(std::span<const std::int16_t>(s.data() + at, std::min(kFrame, s.size() - at)));
      if ((at + kFrame) % kFlushEvery == 0) (void)w->flush();
    }
    (void)w->finalize();
  }
  fs::remove_all(folder);
}

void BM_OneBufferedWriteOfTheSameBytes(benchmark::State& state) {
  const auto& s = samples();
  const fs::path folder = make_folder();
  const auto header = meeting::meeting_wav_header(static_cast<std::uint32_t>(s.size() * 2));
  for (auto _ : state) {
    std::ofstream out(folder / "mic.wav", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    out.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size() * 2));
    out.close();
  }
  fs::remove_all(folder);
}

BENCHMARK(BM_MeetingWavWriterHourWithFlushes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OneBufferedWriteOfTheSameBytes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("MeetingWavWriter hour with flushes / one buffered write", "BM_MeetingWavWriterHourWithFlushes",
                       "BM_OneBufferedWriteOfTheSameBytes");
  benchmark::Shutdown();
  return 0;
}
