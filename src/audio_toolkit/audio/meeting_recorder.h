// Meeting microphone capture: one worker thread opens an input stream on the chosen microphone,
// turns each delivered block into mono f32, removes rumble with an 80 Hz high-pass filter,
// converts to 16 kHz and sends 480-sample frames (is_system = false) to the meeting's channel.
//
//   auto [tx, rx] = core::make_channel<MeetingAudioFrame>();
//   auto flags = std::make_shared<CaptureFlags>();
//   auto mic = MeetingRecorder::start({&audio, std::nullopt, tx, flags});   // waits for start-up
//   if (!mic) fail(mic.error());          // "Failed to start microphone capture: ..."
//   flags->paused = true;                 // frames completed now are dropped, the filter goes on
//   mic->stop();                          // sets the stop flag, joins; the last partial frame is sent
//
// The audio callback only converts, down-mixes and queues a block; filtering and resampling run on
// the worker. Frames from the system-audio worker share the channel, told apart by `is_system`.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/channel.h"
#include "platform/audio.h"

namespace orvalo::audio_toolkit::audio {

inline constexpr const char* kMeetingRecorderTarget = "orvalo_app_lib::audio_toolkit::audio::meeting_recorder";

struct MeetingAudioFrame {
  std::vector<float> samples;  // exactly 480 samples, mono, 16 kHz
  bool is_system = false;
};

// The pause and stop flags a meeting shares with its capture workers.
struct CaptureFlags {
  std::atomic<bool> paused{false};  // true while the meeting is paused (shared by both workers)
};

// Second-order high-pass (transposed direct form II, double precision), 80 Hz, Q = 1/sqrt(2).
class HighPassFilter {
 public:
  explicit HighPassFilter(double sample_rate);
  float process(float x);

 private:
  double b0_, b1_, b2_, a1_, a2_;
  double s1_ = 0.0, s2_ = 0.0;
};

// The stream configuration for a device: the best-ranked supported range that contains 16 kHz
// (F32 4, I16 3, I32 2, others 1; ties keep the earlier range) at 16000 Hz, else the device's
// default configuration. Fails with the text after "No input config: ".
std::expected<platform::StreamConfig, std::string> choose_meeting_config(platform::AudioSystem& audio,
                                                                         const std::string& device_id);

struct MeetingMicParams {
  platform::AudioSystem* audio = nullptr;
  std::optional<std::string> device_id;  // nullopt: the system's default input
  core::Sender<MeetingAudioFrame> frames;
  std::shared_ptr<CaptureFlags> flags;
  // How long start waits for the worker's start-up report before giving the worker up.
  std::chrono::milliseconds init_timeout{10000};
  // Kept alive by the worker (the owner of `audio`, so a worker given up at start-up never
  // outlives the layer it calls).
  std::shared_ptr<void> keep_alive;
};

class MeetingRecorder {
 public:
  // Spawns the worker and waits (at most params.init_timeout) for its start-up report: the running
  // capture, or "Failed to start microphone capture: {}" with the worker's error, with "Meeting
  // recorder worker died during init", or with a time-out text (the worker is then told to stop
  // and left to end by itself).
  static std::expected<MeetingRecorder, std::string> start(MeetingMicParams params);

  MeetingRecorder(MeetingRecorder&&) noexcept = default;
  MeetingRecorder& operator=(MeetingRecorder&&) noexcept = default;
  ~MeetingRecorder();

  // Sets the stop flag and joins the worker (which flushes the last partial frame first).
  void stop();

 private:
  struct Worker;
  explicit MeetingRecorder(std::shared_ptr<Worker> worker);
  std::shared_ptr<Worker> worker_;
};

}  // namespace orvalo::audio_toolkit::audio
