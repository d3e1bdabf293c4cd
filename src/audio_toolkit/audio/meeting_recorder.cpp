/*
 * Captures a meeting's microphone on a worker thread and hands the result of the start-up back to
 * the caller. start() blocks on a promise while the worker picks a device and configuration, opens
 * the stream and plays it. After that, mono blocks travel from the audio callback over a channel
 * to the worker, which filters and resamples them and sends the frames on. Owner and worker share
 * the Worker object, whose stop flag ends the loop; stop() sets it and joins.
 */
#include "audio_toolkit/audio/meeting_recorder.h"

#include <cmath>
#include <future>
#include <numbers>

#include "audio_toolkit/audio/resampler.h"
#include "logging/log.h"
#include "logging/panic.h"

namespace orvalo::audio_toolkit::audio {
namespace {

using namespace std::chrono_literals;
constexpr const char* kTarget = kMeetingRecorderTarget;

// The default rank also covers formats that deliverable() refuses, so a range can win here and
// still be turned down before the stream is opened.
int format_rank(platform::SampleFormat f) {
  switch (f) {
    case platform::SampleFormat::F32: return 4;
    case platform::SampleFormat::I16: return 3;
    case platform::SampleFormat::I32: return 2;
    default: return 1;
  }
}

bool deliverable(platform::SampleFormat f) {
  using F = platform::SampleFormat;
  return f == F::I8 || f == F::I16 || f == F::I32 || f == F::U8 || f == F::F32;
}

}  // namespace

HighPassFilter::HighPassFilter(double sample_rate) {
  // At 16000 Hz w0 is about 0.0314, which gives b0 = b2 = 0.978, b1 = -1.956, a1 = -1.956 and a2 =
  // 0.957. The three b values sum to zero, so a constant offset in the signal fades out
  // completely.
  const double w0 = 2.0 * std::numbers::pi * 80.0 / sample_rate;
  const double alpha = std::sin(w0) / std::sqrt(2.0);
  const double a0 = 1.0 + alpha;
  const double c = std::cos(w0);
  b0_ = (1.0 + c) / (2.0 * a0);
  b1_ = -(1.0 + c) / a0;
  b2_ = b0_;
  a1_ = -2.0 * c / a0;
  a2_ = (1.0 - alpha) / a0;
}

float HighPassFilter::process(float x) {
  const double in = x;
  const double y = b0_ * in + s1_;
  // s1_ must be updated before s2_, because it needs the previous sample's s2_. Both carry over
  // from block to block, so one filter serves one stream. At 16000 Hz a steady input of 1.0 gives
  // 0.978, then 0.935, and sinks towards 0.
  s1_ = b1_ * in - a1_ * y + s2_;
  s2_ = b2_ * in - a2_ * y;
  return static_cast<float>(y);
}

std::expected<platform::StreamConfig, std::string> choose_meeting_config(platform::AudioSystem& audio,
                                                                         const std::string& device_id) {
  auto ranges = audio.supported_input_configs(device_id);
  if (!ranges) return std::unexpected(ranges.error().message);
  const platform::StreamConfigRange* chosen = nullptr;
  for (const auto& r : *ranges) {
    if (r.min_rate > 16000 || r.max_rate < 16000) continue;
    // Strictly greater, so an equal rank never displaces an earlier range. With I16 at
    // 16000-48000, F32 at 44100-48000 and F32 at 8000-48000, the first is taken, the second
    // skipped for its rate, and the third wins with 4 against 3. The pointer refers into `ranges`,
    // which outlives its use.
    if (!chosen || format_rank(r.format) > format_rank(chosen->format)) chosen = &r;
  }
  if (chosen) return platform::StreamConfig{chosen->format, chosen->channels, 16000};
  // The default configuration may have any rate; the worker builds its filter and resampler from
  // the rate returned here.
  auto fallback = audio.default_input_config(device_id);
  if (!fallback) return std::unexpected(fallback.error().message);
  return *fallback;
}

struct MeetingRecorder::Worker {
  std::atomic<bool> stop{false};
  std::thread thread;
};

MeetingRecorder::MeetingRecorder(std::shared_ptr<Worker> worker) : worker_(std::move(worker)) {}

MeetingRecorder::~MeetingRecorder() { stop(); }

void MeetingRecorder::stop() {
  // A moved-from or already stopped recorder has no worker, so repeated calls, including the
  // destructor's, do nothing.
  if (!worker_) return;
  worker_->stop.store(true, std::memory_order_seq_cst);
  if (worker_->thread.joinable()) worker_->thread.join();
  worker_.reset();
}

std::expected<MeetingRecorder, std::string> MeetingRecorder::start(MeetingMicParams params) {
  auto worker = std::make_shared<Worker>();
  auto report = std::make_shared<std::promise<std::optional<std::string>>>();
  auto reported = report->get_future();
  // Copied out now, because `params` is moved into the thread's closure below.
  const auto init_timeout = params.init_timeout;

  // The body shares the worker's stop flag, so a worker given up at start-up can still end.
  worker->thread = logging::spawn_thread("meeting-mic", [params = std::move(params), report, worker_ref = worker]() mutable {
    std::atomic<bool>* stop = &worker_ref->stop;
    // A body that ends without reporting (a panic) drops the promise: the owner sees it broken.
    auto fail = [&](std::string text) { report->set_value(std::move(text)); };
    platform::AudioSystem& audio = *params.audio;
    std::string device;
    if (params.device_id) {
      device = *params.device_id;
    } else if (auto id = audio.default_input_id()) {
      device = *id;
    } else {
      return fail("No input device found");
    }
    auto config = choose_meeting_config(audio, device);
    if (!config) return fail("No input config: " + config.error());
    const std::string name = audio.device_name(device).value_or(device);
    logging::info(kTarget, "MeetingRecorder: {} at {} Hz, {} ch, {}", name, config->sample_rate, config->channels,
                  platform::sample_format_name(config->format));
    // Checked before opening, so that start() returns an error naming the format.
    if (!deliverable(config->format)) {
      return fail("Failed to build input stream: Unsupported sample format: " +
                  std::string(platform::sample_format_name(config->format)));
    }

    auto [block_tx, block_rx] = core::make_channel<std::vector<float>>();
    auto stream = audio.open_input(
        device, *config,
        [tx = block_tx](const platform::InputBlock& block) {
          std::vector<float> mono;
          if (platform::mix_to_mono(block, mono)) tx.send(std::move(mono));
        },
        [](const platform::StreamError& e) { logging::error(kTarget, "Meeting mic stream error: {}", e.message); });
    block_tx.reset();  // the stream's callback holds the only sender now
    if (!stream) return fail("Failed to build input stream: " + stream.error().message);
    if (auto played = (*stream)->play(); !played) return fail("Failed to start input stream: " + played.error().message);
    // The promise takes one value only: `fail` must not be called after this point, since a second
    // set_value would throw. Later errors can only be logged.
    report->set_value(std::nullopt);

    HighPassFilter filter(config->sample_rate);
    auto resampler = FrameResampler::create(config->sample_rate);
    if (!resampler) {
      logging::error(kTarget, "Meeting mic: {}", resampler.error().message);
      return;
    }
    auto emit = [&](std::span<const float> frame) {
      // The check sits behind the filter and resampler, so both keep running through a pause and
      // their state is continuous when sending resumes.
      if (params.flags->paused.load(std::memory_order_relaxed)) return;
      params.frames.send(MeetingAudioFrame{std::vector<float>(frame.begin(), frame.end()), false});
    };
    auto process = [&](std::vector<float>& block) {
      for (float& s : block) s = filter.process(s);
      resampler->push(block, emit);
    };
    while (!stop->load(std::memory_order_acquire)) {
      // The timeout bounds how long a stop can go unnoticed when the device delivers nothing:
      // about 100 ms.
      auto r = block_rx.recv_for(100ms);
      if (r.status == core::RecvStatus::Closed) break;
      if (r.status == core::RecvStatus::Timeout) continue;
      process(*r.value);
    }
    // What the device delivered before the stop belongs to the meeting: the stream goes first (its
    // callback holds the only sender, so no block comes after), then the blocks it left are taken.
    stream->reset();
    for (auto r = block_rx.recv_for(0ms); r.status == core::RecvStatus::Value; r = block_rx.recv_for(0ms))
      process(*r.value);
    // Comes after the drain, so that the partial frame it flushes ends with the last samples
    // delivered.
    resampler->finish(emit);
    logging::info(kTarget, "MeetingRecorder: stopped");
  });

  if (reported.wait_for(init_timeout) != std::future_status::ready) {
    // A device that never answers must not hold the caller: the worker is told to stop and
    // left to end by itself.
    worker->stop.store(true, std::memory_order_seq_cst);
    // Destroying a joinable std::thread terminates the process, and joining could block for as
    // long as the device does. If the set-up completes later after all, the worker finds the flag
    // set and skips its loop.
    worker->thread.detach();
    // The cast truncates to whole seconds: 10000 ms reads "10 s", 1500 ms reads "1 s".
    return std::unexpected(fmt::format("Failed to start microphone capture: no answer from the microphone within {} s",
                                       std::chrono::duration_cast<std::chrono::seconds>(init_timeout).count()));
  }
  std::optional<std::string> outcome;
  try {
    outcome = reported.get();
  } catch (const std::future_error&) {
    worker->thread.join();
    return std::unexpected("Failed to start microphone capture: Meeting recorder worker died during init");
  }
  if (outcome) {
    // The worker returns right after reporting an error, so this join is short.
    worker->thread.join();
    return std::unexpected("Failed to start microphone capture: " + *outcome);
  }
  return MeetingRecorder(std::move(worker));
}

}  // namespace orvalo::audio_toolkit::audio
