// The dictation recorder's whole pipeline (input conversion on the audio thread, the channel to
// the worker, high-pass filter, level meter, frame resampler, the dictation detector on every
// recorded frame, the stop's drain and answer) over jfk.wav in 1024-frame device blocks, against
// the bare work on the same blocks with the same two threads: the pushing thread converts each
// block to mono and hands it over a plain queue to a worker that runs FrameResampler and the same
// detector, and the end is a request that the worker answers once it has drained the queue. Both
// time from the first block to the answer of the stop. Two device formats: 16 kHz mono f32 and
// 48 kHz stereo i16. Reports the real-time factor of each (audio seconds per wall second,
// "x_realtime"), and prints the time per audio second and the pipeline/bare ratio after the runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio_toolkit/audio/recorder.h"
#include "audio_toolkit/audio/resampler.h"
#include "audio_toolkit/vad/silero_vad.h"
#include "audio_toolkit/vad/smoothed_detector.h"
#include "bench_audio.h"
#include "platform/audio_fake.h"

#include "ratio_reporter.h"
#include "support/build_paths.h"

namespace {

using namespace orvalo;
using audio_toolkit::audio::FrameResampler;

constexpr std::size_t kBlockFrames = 1024;

struct Format {
  const char* name;
  platform::SampleFormat sample_format;
  int channels;
  std::uint32_t rate;
};
const Format kFormats[] = {{"16k_mono_f32", platform::SampleFormat::F32, 1, 16000},
                           {"48k_stereo_i16", platform::SampleFormat::I16, 2, 48000}};

// jfk.wav in the device format, as raw interleaved bytes cut into 1024-frame blocks.
struct DeviceAudio {
  std::vector<std::vector<unsigned char>> blocks;
  std::vector<std::size_t> samples;  // per block: frames × channels
  double seconds = 0;
};

const DeviceAudio& device_audio(const Format& f) {
  static std::map<std::string, DeviceAudio> cache;
  auto [it, fresh] = cache.try_emplace(f.name);
  if (!fresh) return it->second;
  const auto mono = bench::read_mono(ORVALO_TEST_JFK_WAV);
  const std::size_t factor = f.rate / 16000;
  std::vector<float> interleaved;
  for (std::size_t i = 0; i < mono.size(); ++i) {
    const float a = mono[i], b = i + 1 < mono.size() ? mono[i + 1] : 0.0f;
    for (std::size_t k = 0; k < factor; ++k)
      for (int c = 0; c < f.channels; ++c) interleaved.push_back(a + (b - a) * static_cast<float>(k) / factor);
  }
  DeviceAudio& out = it->second;
  out.seconds = static_cast<double>(mono.size()) / 16000.0;
  const std::size_t per_block = kBlockFrames * static_cast<std::size_t>(f.channels);
  for (std::size_t at = 0; at < interleaved.size(); at += per_block) {
    const std::size_t n = std::min(per_block, interleaved.size() - at);
    std::vector<unsigned char> bytes;
    if (f.sample_format == platform::SampleFormat::F32) {
      bytes.resize(n * sizeof(float));
      std::memcpy(bytes.data(), interleaved.data() + at, bytes.size());
    } else {
      std::vector<std::int16_t> s(n);
      for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>(std::lround(interleaved[at + i] * 32767.0f));
      bytes.resize(n * sizeof(std::int16_t));
      std::memcpy(bytes.data(), s.data(), bytes.size());
    }
    out.blocks.push_back(std::move(bytes));
    out.samples.push_back(n);
  }
  return out;
}

std::unique_ptr<audio_toolkit::vad::VoiceDetector> dictation_detector() {
  auto silero = audio_toolkit::vad::SileroVad::create(ORVALO_TEST_SILERO_MODEL, 0.3f);
  if (!silero) throw std::runtime_error(silero.error().message);
  return std::make_unique<audio_toolkit::vad::SmoothedDetector>(
      std::make_unique<audio_toolkit::vad::SileroVad>(std::move(*silero)), audio_toolkit::vad::SmoothingParams{15, 15, 1});
}

platform::InputBlock block_of(const Format& f, const DeviceAudio& a, std::size_t i) {
  return {f.sample_format, static_cast<std::uint16_t>(f.channels), a.blocks[i].data(), a.samples[i]};
}

// A recording of the whole file: start, every block pushed as the audio thread would, until the
// worker has caught up (one level vector per block: each block holds a full meter window), then
// the stop and its answer.
void BM_RecorderPipeline(benchmark::State& state) {
  const Format& f = kFormats[state.range(0)];
  const auto& a = device_audio(f);
  auto audio = std::make_shared<platform::FakeAudioSystem>();
  audio->add_device(platform::FakeAudioSystem::input("mic", "Mic", {f.sample_format, static_cast<std::uint16_t>(f.channels), f.rate}));
  audio->set_default_input("mic");

  std::mutex mutex;
  std::condition_variable metered;
  std::size_t levels = 0;
  std::size_t wanted = 0;  // the level vector that ends the pushing
  audio_toolkit::audio::AudioRecorder recorder(audio);
  recorder.with_vad(dictation_detector()).with_level_callback([&](std::vector<float>) {
    std::lock_guard lock(mutex);
    // Only the last vector wakes the timing thread: a wake-up per block would put the
    // benchmark's own futex calls on the worker's path.
    if (++levels == wanted) metered.notify_all();
  });
  if (auto opened = recorder.open(audio_toolkit::audio::InputDevice{"mic", true}); !opened)
    throw std::runtime_error(opened.error());
  if (!audio->wait_for_playing_input("mic", std::chrono::seconds(10))) throw std::runtime_error("the stream did not start");

  std::size_t recorded = 0;
  for (auto _ : state) {
    {
      std::lock_guard lock(mutex);
      levels = 0;
      wanted = a.blocks.size();
    }
    if (!recorder.start()) throw std::runtime_error("start failed");
    for (std::size_t i = 0; i < a.blocks.size(); ++i) audio->push_raw("mic", block_of(f, a, i));
    {
      std::unique_lock lock(mutex);
      metered.wait(lock, [&] { return levels >= a.blocks.size(); });
    }
    // The stop (without post-roll) and its answer count too: the worker takes the command at
    // once, not at its next wake-up.
    auto result = recorder.stop(false);
    if (!result) throw std::runtime_error(result.error());
    recorded += result->captured_samples;
  }
  recorder.close();
  benchmark::DoNotOptimize(recorded);
  state.counters["x_realtime"] = benchmark::Counter(a.seconds, benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(f.name);
}
BENCHMARK(BM_RecorderPipeline)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same blocks through conversion, the resampler and the detector only, on the same two
// threads: this one converts and queues, a worker resamples and judges and answers the end.
class BareWorker {
 public:
  explicit BareWorker(std::uint32_t rate) : rate_(rate), detector_(dictation_detector()), thread_([this] { run(); }) {}
  ~BareWorker() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    ready_.notify_one();
    thread_.join();
  }
  void push(std::vector<float> block) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(block));
    }
    ready_.notify_one();
  }
  // Asks for the end of the recording and waits for the worker's answer: the frames judged speech.
  std::size_t stop() {
    std::promise<std::size_t> answer;
    auto got = answer.get_future();
    {
      std::lock_guard lock(mutex_);
      stop_ = &answer;
    }
    ready_.notify_one();
    return got.get();
  }

 private:
  void run() {
    auto resampler = FrameResampler::create(rate_);
    if (!resampler) throw std::runtime_error(resampler.error().message);
    std::size_t speech = 0;
    auto judge = [&](std::span<const float> frame) {
      auto v = detector_->process_frame(frame);
      speech += v && v->is_speech();
    };
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return quit_ || stop_ || !queue_.empty(); });
      if (quit_) return;
      while (!queue_.empty()) {
        std::vector<float> block = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        resampler->push(block, judge);
        lock.lock();
      }
      if (stop_) {
        resampler->finish(judge);
        std::exchange(stop_, nullptr)->set_value(speech);
        speech = 0;
        detector_->reset();
        auto fresh = FrameResampler::create(rate_);
        if (!fresh) throw std::runtime_error(fresh.error().message);
        *resampler = std::move(*fresh);
      }
    }
  }

  std::uint32_t rate_;
  std::unique_ptr<audio_toolkit::vad::VoiceDetector> detector_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::vector<float>> queue_;
  std::promise<std::size_t>* stop_ = nullptr;
  bool quit_ = false;
  std::thread thread_;
};

void BM_BareResamplerAndDetector(benchmark::State& state) {
  const Format& f = kFormats[state.range(0)];
  const auto& a = device_audio(f);
  BareWorker worker(f.rate);
  std::size_t speech = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < a.blocks.size(); ++i) {
      std::vector<float> mono;
      platform::mix_to_mono(block_of(f, a, i), mono);
      worker.push(std::move(mono));
    }
    speech += worker.stop();
  }
  benchmark::DoNotOptimize(speech);
  state.counters["x_realtime"] = benchmark::Counter(a.seconds, benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(f.name);
}
BENCHMARK(BM_BareResamplerAndDetector)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 5);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  for (std::size_t i = 0; i < std::size(kFormats); ++i) {
    const std::string ours = "BM_RecorderPipeline/" + std::to_string(i) + "/real_time";
    const std::string reference = "BM_BareResamplerAndDetector/" + std::to_string(i) + "/real_time";
    const auto a = reporter.seconds(ours), b = reporter.seconds(reference);
    if (!a || !b) continue;
    const double seconds = device_audio(kFormats[i]).seconds;
    std::printf("per audio second (%s): pipeline %.2f ms, bare %.2f ms\n", kFormats[i].name, *a * 1000.0 / seconds,
                *b * 1000.0 / seconds);
    reporter.print_ratio(std::string("recorder pipeline / bare (") + kFormats[i].name + ")", ours, reference);
  }
  benchmark::Shutdown();
  return 0;
}
