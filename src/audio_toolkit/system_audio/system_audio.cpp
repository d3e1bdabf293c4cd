/*
 * Carries system output audio from a device callback to a channel of meeting frames. The callback
 * mixes each block to mono and puts it in a ring buffer; a worker thread takes it out, resamples
 * it and sends the frames on. The worker also compares the samples it has read with the clock and
 * pushes silence where the capture fell behind, so that the recording keeps pace with real time.
 * The two sides share only the ring buffer and a counter of dropped samples. Stopping lets the
 * worker empty the buffer first and tear the tap down last.
 */
#include "audio_toolkit/system_audio/system_audio.h"

#include <algorithm>

#include "audio_toolkit/audio/resampler.h"
#include "logging/log.h"
#include "logging/panic.h"

namespace orvalo::audio_toolkit::system_audio {

using namespace std::chrono_literals;

TapBuffer::TapBuffer(std::size_t capacity) : data_(capacity, 0.0f) {}

// Meant for one writing and one reading thread: only this method moves head_, only read() moves
// tail_. Both count samples since the start and are reduced modulo the capacity just for indexing.
// With capacity 8, head 10 and tail 5, five samples are held and three fit, at slots 2, 3 and 4.
// What doesn't fit is left out, and the return value tells the caller how much was stored.
std::size_t TapBuffer::write(std::span<const float> samples) {
  const std::size_t head = head_.load(std::memory_order_relaxed);
  const std::size_t tail = tail_.load(std::memory_order_acquire);
  const std::size_t free = data_.size() - (head - tail);
  const std::size_t n = std::min(free, samples.size());
  for (std::size_t i = 0; i < n; ++i) data_[(head + i) % data_.size()] = samples[i];
  // Published after the copy: the release pairs with the acquire in read(), so the reader never
  // sees a count that covers samples not yet written.
  head_.store(head + n, std::memory_order_release);
  return n;
}

std::size_t TapBuffer::read(std::span<float> out) {
  const std::size_t tail = tail_.load(std::memory_order_relaxed);
  const std::size_t head = head_.load(std::memory_order_acquire);
  const std::size_t n = std::min(head - tail, out.size());
  for (std::size_t i = 0; i < n; ++i) out[i] = data_[(tail + i) % data_.size()];
  // Gives the slots back only once they are copied out; moved earlier, the writer could overwrite
  // samples still being read.
  tail_.store(tail + n, std::memory_order_release);
  return n;
}

void TapProducer::on_block(const platform::InputBlock& block) {
  if (block.samples == 0 || block.data == nullptr) return;
  // A block that can't be mixed is skipped without being added to the dropped count.
  if (!platform::mix_to_mono(block, scratch)) return;
  const std::size_t stored = buffer->write(scratch);
  if (stored < scratch.size()) dropped->fetch_add(scratch.size() - stored, std::memory_order_relaxed);
}

CaptureTimeline::CaptureTimeline(const core::Clock& clock, std::uint32_t sample_rate)
    : clock_(clock), rate_(sample_rate), start_(clock.monotonic()) {}

// Frames of silence needed to catch up with the clock, or 0 while the lag is within
// kMaxCaptureLag. At 48000 Hz, 1.5 s after the start, 72000 frames are expected. The amount
// returned is booked as delivered at once, so the caller has to push all of it.
std::size_t CaptureTimeline::owed() {
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(clock_.monotonic() - start_);
  if (elapsed.count() <= 0) return 0;
  const auto frames_in = [this](std::chrono::microseconds t) {
    return static_cast<std::uint64_t>(t.count()) * rate_ / 1'000'000;
  };
  const std::uint64_t expected = frames_in(elapsed);
  if (expected <= delivered_ + frames_in(kMaxCaptureLag)) return 0;
  // Leaves out what may still be on its way from the device. The subtraction is unsigned and
  // relies on kCaptureInFlight being no longer than kMaxCaptureLag.
  const std::uint64_t owed = expected - frames_in(kCaptureInFlight) - delivered_;
  delivered_ += owed;
  return static_cast<std::size_t>(owed);
}

void destroy_process_tap(const std::function<int()>& destroy_tap) {
  if (!destroy_tap) return;
  if (const int status = destroy_tap(); status != 0) {
    logging::warn(kTarget, "CoreAudio: failed to destroy process tap ({})", status);
  }
}

// The order matters: the stream goes before the context its callback writes through, and the
// process tap goes last. A second call does nothing.
void SystemAudioTap::drop() {
  if (dropped_already) return;
  dropped_already = true;
  stream.reset();  // stops the callback; the device stops feeding the buffer
  context.reset();
  destroy_process_tap(destroy_tap);
}

SystemAudioCapture::SystemAudioCapture(SystemAudioTap tap, std::shared_ptr<TapBuffer> buffer,
                                       std::shared_ptr<std::atomic<std::uint64_t>> dropped,
                                       std::uint32_t sample_rate, core::Sender<audio::MeetingAudioFrame> frames,
                                       std::shared_ptr<audio::CaptureFlags> flags, const core::Clock& clock) {
  auto shared_tap = std::make_shared<SystemAudioTap>(std::move(tap));
  auto timeline = std::make_shared<CaptureTimeline>(clock, sample_rate);
  thread_ = logging::spawn_thread("system-audio", [this, shared_tap, buffer, dropped, sample_rate, frames, flags,
                                                   timeline] {
    auto resampler = audio::FrameResampler::create(sample_rate);
    std::vector<float> scratch(kReadBatch, 0.0f);
    const std::vector<float> silence(kReadBatch, 0.0f);
    bool warned = false;
    auto emit = [&](std::span<const float> frame) {
      // A pause discards finished frames only; reading, resampling and the timeline go on, so no
      // backlog or gap builds up for the resume.
      if (flags->paused.load(std::memory_order_relaxed)) return;
      frames.send(audio::MeetingAudioFrame{std::vector<float>(frame.begin(), frame.end()), true});
    };
    for (;;) {
      // The flag is read before the buffer, so that whatever was delivered before the stop is
      // still taken (a look at the flag after an empty read could miss a block that came between).
      const bool stopping = stop_.load(std::memory_order_acquire);
      const std::size_t n = buffer->read(scratch);
      if (n == 0) {
        // Everything delivered so far has been taken: a gap behind the clock is filled here,
        // before whatever the capture delivers next.
        for (std::size_t owed = timeline->owed(); owed > 0 && resampler;) {
          const std::size_t piece = std::min(owed, silence.size());
          resampler->push(std::span<const float>(silence.data(), piece), emit);
          owed -= piece;
        }
        if (stopping) break;
        std::this_thread::sleep_for(5ms);
      } else {
        // Counts only samples that were read, so those lost to a full buffer later show up as lag
        // and are made up with silence.
        timeline->delivered(n);
        if (resampler) resampler->push(std::span<const float>(scratch.data(), n), emit);
      }
      if (!warned && dropped->load(std::memory_order_relaxed) != 0) {
        logging::warn(kTarget, "System audio capture: ring buffer overflow, samples dropped (consumer too slow)");
        warned = true;
      }
    }
    // Flushes what the resampler still holds, after the last read and before the tap is torn down.
    if (resampler) resampler->finish(emit);
    shared_tap->drop();
    logging::info(kTarget, "System audio capture: capture stopped");
  });
}

SystemAudioCapture::~SystemAudioCapture() { stop(); }

// Blocks until the worker has drained the buffer and ended. The worker uses stop_ through `this`,
// so the destructor has to come through here too; repeated calls find nothing to join.
void SystemAudioCapture::stop() {
  stop_.store(true, std::memory_order_seq_cst);
  if (thread_.joinable()) thread_.join();
}

// Returns null when the stream can't be opened or started.
std::unique_ptr<SystemAudioCapture> start_system_audio(platform::AudioSystem& audio,
                                                       core::Sender<audio::MeetingAudioFrame> frames,
                                                       std::shared_ptr<audio::CaptureFlags> flags,
                                                       std::function<int()> destroy_tap, const core::Clock& clock) {
  auto buffer = std::make_shared<TapBuffer>();
  auto dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto producer = std::make_shared<TapProducer>(TapProducer{buffer, dropped, {}});
  SystemAudioTap tap;
  if (destroy_tap) tap.destroy_tap = std::move(destroy_tap);
  tap.context = producer;
  auto stream = audio.open_system_output_capture([producer](const platform::InputBlock& b) { producer->on_block(b); },
                                                 [](const platform::StreamError& e) {
                                                   logging::error(kTarget, "System audio stream error: {}", e.message);
                                                 });
  if (!stream) {
    logging::warn(kTarget, "System audio unavailable, recording mic only: {}", stream.error().message);
    return nullptr;  // `tap` tears down what was made
  }
  const platform::StreamConfig config = (*stream)->config();
  logging::info(kTarget, "System audio capture: {} Hz, {} ch", config.sample_rate, config.channels);
  if (auto played = (*stream)->play(); !played) {
    logging::warn(kTarget, "System audio unavailable, recording mic only: {}", played.error().message);
    tap.stream = std::move(*stream);
    return nullptr;
  }
  // A reported rate of 0 would make the timeline expect no frames at all, so 48000 stands in, for
  // the resampler as well.
  const std::uint32_t rate = config.sample_rate == 0 ? 48000 : config.sample_rate;
  logging::info(kTarget, "System audio capture: running at {} Hz", rate);
  tap.stream = std::move(*stream);
  return std::make_unique<SystemAudioCapture>(std::move(tap), buffer, dropped, rate, std::move(frames),
                                              std::move(flags), clock);
}

}  // namespace orvalo::audio_toolkit::system_audio
