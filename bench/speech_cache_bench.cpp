// A speech cache hit (tts::cache_read: the audio file, the marks file parsed, the audio file's
// modification time set) against the reference of one whole read of the same audio bytes from the
// same folder. Two entries: a first read-aloud chunk (up to 60 bytes of text: about 4 s of 128 kbps
// MP3, 64 KB, with the marks of 12 words) and a chunk of the 240-byte target (about 16 s, 256 KB,
// 45 words). Printed after the runs: hit / read for each. A hit costs two opens
// and a time stamp more than the reference, so the small entry is where the ratio is highest.
// The goal: 1.5 or less.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tts/cache.h"

#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string key;
  fs::path audio_path;
  std::size_t audio_size = 0;
};

const fs::path& folder() {
  static const fs::path value = [] {
    auto f = fs::temp_directory_path() / ("speech-cache-bench-" + std::to_string(::getpid()));
    fs::create_directories(f);
    orvalo::tts::set_tts_cache_dir(f);
    return f;
  }();
  return value;
}

// The entry with `kib` KiB of audio (as Arg) and the marks of one word per 5.6 KiB.
Entry make_entry(std::size_t kib) {
  (void)folder();
  std::vector<std::uint8_t> audio(kib * 1024);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>(i * 131 + 7);
  nlohmann::json marks = nlohmann::json::array();
  for (std::size_t w = 0; w < kib * 10 / 56; ++w) {
    marks.push_back({{"t0", w * 350}, {"t1", w * 350 + 300}});
  }
  Entry e;
  e.key = orvalo::tts::cache_key("beatrice_32", "chunk of " + std::to_string(kib));
  orvalo::tts::cache_write(e.key, audio, marks);
  e.audio_path = orvalo::tts::cache_paths(e.key)->first;
  e.audio_size = audio.size();
  return e;
}

const Entry& entry(std::size_t kib) {
  static const Entry small = make_entry(64), large = make_entry(256);
  return kib == 64 ? small : large;
}

void BM_CacheHit(benchmark::State& state) {
  const auto& e = entry(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto hit = orvalo::tts::cache_read(e.key);
    if (!hit) state.SkipWithError("cache miss");
    benchmark::DoNotOptimize(hit);
  }
}
BENCHMARK(BM_CacheHit)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

// The reference: open, one read of the whole audio file into a buffer of its size, close.
void BM_ReadAudioOnce(benchmark::State& state) {
  const auto& e = entry(static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint8_t> buffer;
  for (auto _ : state) {
    buffer.resize(e.audio_size);
    const int fd = ::open(e.audio_path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    ::close(fd);
    if (n != static_cast<ssize_t>(e.audio_size)) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer.data());
    buffer = {};
  }
}
BENCHMARK(BM_ReadAudioOnce)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 5);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  std::printf("\n");
  reporter.print_ratio("cache hit / one read (64 KB first chunk; goal <= 1.5)", "BM_CacheHit/64", "BM_ReadAudioOnce/64");
  reporter.print_ratio("cache hit / one read (256 KB chunk; goal <= 1.5)", "BM_CacheHit/256", "BM_ReadAudioOnce/256");
  fs::remove_all(folder());
  benchmark::Shutdown();
  return 0;
}
