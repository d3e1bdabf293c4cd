// One hour of a two-channel meeting (120,000 chunks of 480 samples per channel, speech for one
// second in ten) through the recording pipeline (energy gates, the real channel writers, the level
// meter, the utterance queue) and then the mix into meeting.wav, against a plain loop that writes
// the same samples to two buffered files and then sums them into a third. Prints the ratio.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio_toolkit/vad/energy_gate.h"
#include "managers/meeting/finalize.h"
#include "managers/meeting/pipeline.h"
#include "managers/meeting/wav_writer.h"

#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;
namespace meeting = orvalo::managers::meeting;
namespace core = orvalo::core;
using orvalo::audio_toolkit::audio::MeetingAudioFrame;

constexpr std::size_t kChunksPerChannel = 3600 * 1000 / 30;

fs::path make_folder() {
  std::string pattern = (fs::temp_directory_path() / "orvalo-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

// Chunk i of a channel: a tone during the first second of every ten, else quiet noise.
const std::vector<std::vector<float>>& chunk_kinds() {
  static const std::vector<std::vector<float>> kinds = [] {
    std::vector<float> tone(480), hiss(480);
    for (std::size_t i = 0; i < 480; ++i) {
      tone[i] = 0.4f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / 16000.0));
      hiss[i] = 0.001f * static_cast<float>(static_cast<int>((i * 7919) % 200) - 100) / 100.0f;
    }
    return std::vector<std::vector<float>>{tone, hiss};
  }();
  return kinds;
}
const std::vector<float>& chunk(std::size_t i) { return chunk_kinds()[(i % 333) < 33 ? 0 : 1]; }

void BM_PipelineHourAndMix(benchmark::State& state) {
  const fs::path folder = make_folder();
  for (auto _ : state) {
    auto [tx, rx] = core::make_channel<MeetingAudioFrame>();
    auto [utx, urx] = core::make_channel<meeting::MeetingUtterance>();
    auto mic = meeting::MeetingWavWriter::create(folder / "mic.wav");
    auto sys = meeting::MeetingWavWriter::create(folder / "system.wav");
    if (!mic || !sys) {
      state.SkipWithError("cannot create the channel files");
      break;
    }
    auto never_reached = std::make_shared<std::atomic<std::uint64_t>>(0);
    meeting::PipelineContext ctx{
        .app = nullptr,
        .meeting_id = "mtg-bench",
        .capture = std::move(rx),
        .utterances = std::move(utx),
        .mic_writer = std::move(*mic),
        .system_writer = std::move(*sys),
        .mic = meeting::UtteranceSegmenter(std::make_unique<orvalo::audio_toolkit::vad::EnergyGate>(0.01f)),
        .system = meeting::UtteranceSegmenter(std::make_unique<orvalo::audio_toolkit::vad::EnergyGate>(0.01f)),
        .you_stream = std::nullopt,
        .them_stream = std::nullopt,
        .never_reached = never_reached};
    std::thread drain([rx = std::make_shared<core::Receiver<meeting::MeetingUtterance>>(std::move(urx))] {
      while (rx->recv()) {
      }
    });
    std::thread producer([tx = std::move(tx)]() mutable {
      for (std::size_t i = 0; i < kChunksPerChannel; ++i) {
        tx.send(MeetingAudioFrame{chunk(i), false});
        tx.send(MeetingAudioFrame{chunk(i + 150), true});
      }
    });
    auto result = meeting::meeting_pipeline_thread(std::move(ctx));
    producer.join();
    drain.join();
    benchmark::DoNotOptimize(result);
    auto mixed = meeting::finalize_meeting_audio(folder, true, false);
    if (!mixed) state.SkipWithError(mixed.error().c_str());
    fs::remove(folder / "meeting.wav");
  }
  fs::remove_all(folder);
}

void BM_PlainWritesAndSum(benchmark::State& state) {
  const fs::path folder = make_folder();
  for (auto _ : state) {
    {
      std::ofstream a(folder / "a.raw", std::ios::binary), b(folder / "b.raw", std::ios::binary);
      for (std::size_t i = 0; i < kChunksPerChannel; ++i) {
        for (float s : chunk(i)) {
          const auto v = meeting::to_file_sample(s);
          a.write(reinterpret_cast<const char*>(&v), 2);
        }
        for (float s : chunk(i + 150)) {
          const auto v = meeting::to_file_sample(s);
          b.write(reinterpret_cast<const char*>(&v), 2);
        }
      }
    }
    {
      std::ifstream a(folder / "a.raw", std::ios::binary), b(folder / "b.raw", std::ios::binary);
      std::ofstream out(folder / "sum.raw", std::ios::binary);
      std::int16_t x, y;
      while (a.read(reinterpret_cast<char*>(&x), 2) && b.read(reinterpret_cast<char*>(&y), 2)) {
        const auto v = static_cast<std::int16_t>(std::clamp(int{x} + int{y}, -32768, 32767));
        out.write(reinterpret_cast<const char*>(&v), 2);
      }
    }
    fs::remove(folder / "a.raw");
    fs::remove(folder / "b.raw");
    fs::remove(folder / "sum.raw");
  }
  fs::remove_all(folder);
}

BENCHMARK(BM_PipelineHourAndMix)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PlainWritesAndSum)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("meeting pipeline hour and mix / plain writes and sum", "BM_PipelineHourAndMix",
                       "BM_PlainWritesAndSum");
  benchmark::Shutdown();
  return 0;
}
