// A speech cache hit (tts::cache_read: the audio file, the marks file parsed, the audio file's
// modification time set) against the reference of one whole read of the same audio bytes from the
// same folder. The entry is a typical read-aloud chunk: 80 KB of audio (five seconds of 128 kbps
// MP3) and the marks of 14 words. Printed after the runs: hit / read; expected 2 or less.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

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

const Entry& entry() {
  static const Entry value = [] {
    const auto folder = fs::temp_directory_path() / ("speech-cache-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    orvalo::tts::set_tts_cache_dir(folder);
    std::vector<std::uint8_t> audio(80 * 1024);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>(i * 131 + 7);
    nlohmann::json marks = nlohmann::json::array();
    for (int w = 0; w < 14; ++w) marks.push_back({{"t0", w * 350}, {"t1", w * 350 + 300}});
    Entry e;
    e.key = orvalo::tts::cache_key("beatrice_32", "A sentence of about fourteen words that a reading would send in one chunk.");
    orvalo::tts::cache_write(e.key, audio, marks);
    e.audio_path = orvalo::tts::cache_paths(e.key)->first;
    e.audio_size = audio.size();
    return e;
  }();
  return value;
}

void BM_CacheHit(benchmark::State& state) {
  const auto& e = entry();
  for (auto _ : state) {
    auto hit = orvalo::tts::cache_read(e.key);
    if (!hit) state.SkipWithError("cache miss");
    benchmark::DoNotOptimize(hit);
  }
}
BENCHMARK(BM_CacheHit)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// The reference: open, one read of the whole audio file into a buffer of its size, close.
void BM_ReadAudioOnce(benchmark::State& state) {
  const auto& e = entry();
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
BENCHMARK(BM_ReadAudioOnce)->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("speech cache hit / one read of the audio", "BM_CacheHit", "BM_ReadAudioOnce");
  fs::remove_all(entry().audio_path.parent_path());
  benchmark::Shutdown();
  return 0;
}
