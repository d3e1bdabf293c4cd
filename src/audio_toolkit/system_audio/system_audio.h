// System-audio capture for meetings: what the computer plays, mixed to mono, as 480-sample frames
// at 16 kHz with is_system = true on the meeting's channel. On Linux the "tap" is a capture of the
// default output's monitor (platform::AudioSystem::open_system_output_capture); its callback
// writes into a lock-free ring buffer that the worker drains.
//
//   auto capture = start_system_audio(audio, frames_tx, flags);   // nullopt: record the mic only
//   ...
//   capture->stop();   // the worker drains the buffer, flushes, tears the tap down, ends
//
// The callback (producer) never blocks and never allocates after the first block; the worker
// (consumer) reads up to 4096 samples at a time and polls every 5 ms when the buffer is empty.
//
// The channel's times count its samples, so the worker keeps them on the wall clock: a monitor
// delivers less than real time while its output is idle or starting up (a null sink's monitor
// skips its first second or two; a suspended output delivers nothing at all), and each stretch the
// capture fell behind by more than kMaxCaptureLag is filled with silence once the buffer is empty,
// so that what plays later lands where it played on the meeting's timeline (and in meeting.wav).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio_toolkit/audio/meeting_recorder.h"
#include "core/channel.h"
#include "core/clock.h"
#include "platform/audio.h"

namespace orvalo::audio_toolkit::system_audio {

inline constexpr const char* kTarget = "orvalo_app_lib::audio_toolkit::system_audio::macos";
inline constexpr std::size_t kTapBufferSamples = 131072;
inline constexpr std::size_t kReadBatch = 4096;
// How far the delivered samples may fall behind the time since the capture started before the
// gap is filled, and how much of it is left unfilled (the block the sound server still holds).
inline constexpr std::chrono::milliseconds kMaxCaptureLag{100};
inline constexpr std::chrono::milliseconds kCaptureInFlight{20};

// The capture's samples against the wall clock since it started, at the device rate.
class CaptureTimeline {
 public:
  CaptureTimeline(const core::Clock& clock, std::uint32_t sample_rate);
  // `frames` more frames were taken from the buffer.
  void delivered(std::size_t frames) { delivered_ += frames; }
  // The frames of silence owed now: 0 while the capture is within kMaxCaptureLag of the clock,
  // else the gap less kCaptureInFlight. What is owed counts as delivered.
  std::size_t owed();

 private:
  const core::Clock& clock_;
  std::uint32_t rate_;
  std::chrono::steady_clock::time_point start_;
  std::uint64_t delivered_ = 0;
};

// Single-producer single-consumer ring of f32 samples; never overwrites unread samples.
class TapBuffer {
 public:
  explicit TapBuffer(std::size_t capacity = kTapBufferSamples);
  // Stores as many samples as fit; returns how many were stored.
  std::size_t write(std::span<const float> samples);
  // Takes up to out.size() samples, oldest first; returns how many.
  std::size_t read(std::span<float> out);
  std::size_t capacity() const { return data_.size(); }

 private:
  std::vector<float> data_;
  std::atomic<std::size_t> head_{0};  // total written (producer)
  std::atomic<std::size_t> tail_{0};  // total read (consumer)
};

// The producer side: mixes each delivered block to mono and writes it, counting what did not fit.
struct TapProducer {
  std::shared_ptr<TapBuffer> buffer;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped;
  std::vector<float> scratch;  // reused mono block
  void on_block(const platform::InputBlock& block);
};

// Everything the capture holds, torn down exactly once in a fixed order: stop the capture stream,
// release the producer, destroy the tap (a failing status is logged, the teardown goes on).
struct SystemAudioTap {
  std::unique_ptr<platform::AudioInputStream> stream;
  std::shared_ptr<TapProducer> context;
  // Destroys the tap; returns 0 on success. On Linux the monitor capture needs nothing more.
  std::function<int()> destroy_tap = [] { return 0; };
  bool dropped_already = false;

  SystemAudioTap() = default;
  SystemAudioTap(SystemAudioTap&&) noexcept = default;
  SystemAudioTap& operator=(SystemAudioTap&&) noexcept = default;
  ~SystemAudioTap() { drop(); }
  void drop();
};

// Calls `destroy_tap`; a non-zero status is logged "CoreAudio: failed to destroy process tap ({})".
void destroy_process_tap(const std::function<int()>& destroy_tap);

class SystemAudioCapture {
 public:
  SystemAudioCapture(SystemAudioTap tap, std::shared_ptr<TapBuffer> buffer,
                     std::shared_ptr<std::atomic<std::uint64_t>> dropped, std::uint32_t sample_rate,
                     core::Sender<audio::MeetingAudioFrame> frames, std::shared_ptr<audio::CaptureFlags> flags,
                     const core::Clock& clock = core::Clock::system());
  ~SystemAudioCapture();
  SystemAudioCapture(const SystemAudioCapture&) = delete;
  SystemAudioCapture& operator=(const SystemAudioCapture&) = delete;

  // Sets the stop flag and joins the worker.
  void stop();

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sets the capture up: opens the monitor capture, logs "System audio capture: {} Hz, {} ch", starts it
// and spawns the worker. On any failure logs "System audio unavailable, recording mic only: {}"
// and returns nullptr. `destroy_tap` overrides the tap's destroy step (tests); `clock` is the wall
// clock the channel is kept on (it must outlive the capture).
std::unique_ptr<SystemAudioCapture> start_system_audio(platform::AudioSystem& audio,
                                                       core::Sender<audio::MeetingAudioFrame> frames,
                                                       std::shared_ptr<audio::CaptureFlags> flags,
                                                       std::function<int()> destroy_tap = {},
                                                       const core::Clock& clock = core::Clock::system());

}  // namespace orvalo::audio_toolkit::system_audio
