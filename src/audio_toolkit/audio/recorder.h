// The dictation recorder: one worker thread per open microphone stream. Audio flows all the time
// the worker runs; recordings are marked out inside that flow by start() and stop(). Between
// recordings the audio only feeds a 300 ms pre-roll and the level meter, so a recording can begin
// slightly before the key press. The worker high-passes each block, meters it, resamples it to
// 480-sample frames at 16 kHz, judges each recorded frame with the voice detector, keeps a short
// post-roll after a stop, trims long trailing silence and answers the stop with the recording.
//
//   AudioRecorder recorder(audio);                       // audio: platform::AudioSystem
//   recorder.with_vad(std::move(detector)).with_level_callback(on_levels);
//   recorder.open(std::nullopt);                         // the default input; "No input device found"
//   recorder.wait_started(6s);                           // the stream plays, or why the worker ended
//   recorder.start();                                    // begin a recording
//   auto result = recorder.stop(/*post_roll=*/true);     // RecordingResult, 16 kHz mono f32
//   recorder.close();                                    // shutdown and join the worker
//
// Threads: the owner calls open/start/stop/close (not concurrently with each other for open and
// close); the worker runs device set-up and the consumer loop; the platform's audio thread runs
// the input and error callbacks. The speech-end callback and the level callback run on the
// worker; the speech-end callback is called with its slot's lock held, so it must not change the
// slot. stream_live() may be waited on from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_toolkit/vad/detector.h"
#include "platform/audio.h"

namespace orvalo::audio_toolkit::audio {

// What a stopped recording yields.
struct RecordingResult {
  std::vector<float> samples;          // 16 kHz mono, after pre-roll, post-roll and trailing trim
  std::size_t captured_samples = 0;    // length before the trailing trim
  bool vad_enabled = false;            // a detector was attached
  std::uint32_t longest_voice_run = 0; // longest run of 30 ms frames judged speech (0 without detector)
};

// One input device of the audio layer.
struct InputDevice {
  std::string device_id;
  bool is_default = false;  // obtained as the system default input
};

using SpeechEndCallback = std::function<void()>;
using LevelCallback = std::function<void(std::vector<float>)>;

// False from open() until the stream's first audio callback, and again after close().
class StreamLive {
 public:
  void set();
  void clear();
  bool get() const;
  // Waits until set or `timeout` has passed; returns the flag's value at the end.
  bool wait_for(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool live_ = false;
};

// The detector as shared between the owner and the worker.
struct SharedDetector {
  std::mutex mutex;
  std::unique_ptr<vad::VoiceDetector> detector;
};

// The speech-end callback slot, filled and cleared by the owner, called by the worker.
struct SpeechEndSlot {
  std::mutex mutex;
  std::optional<SpeechEndCallback> callback;
};

class AudioRecorder {
 public:
  // An empty recorder on `audio`: no worker, no device, no detector, no level callback.
  explicit AudioRecorder(std::shared_ptr<platform::AudioSystem> audio);
  ~AudioRecorder();
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;

  // Attaches (replaces) the voice detector.
  AudioRecorder& with_vad(std::unique_ptr<vad::VoiceDetector> detector);
  // Stores the level callback (16 band levels per metered block).
  AudioRecorder& with_level_callback(LevelCallback callback);

  // Starts a worker on `device`, or on the system default input when none is given ("No input
  // device found" when that lookup fails; no worker then). The owner opens only a recorder whose
  // worker is not running.
  std::expected<void, std::string> open(std::optional<InputDevice> device);
  // Sends Start; fails when the worker has ended. Without a worker it does nothing and succeeds.
  std::expected<void, std::string> start();
  // Sends Stop and waits for the recording. Fails at once without a worker or when the worker has
  // ended, and when the worker drops the request (a later start, the end of the stream).
  std::expected<RecordingResult, std::string> stop(bool post_roll);
  // Sends Stop and returns at once; the recording is taken later with take_stopped(). Fails as
  // stop() does when no worker can be asked.
  std::expected<std::future<RecordingResult>, std::string> request_stop(bool post_roll);
  // Waits for the recording a request_stop() asked for; fails when the worker dropped the request.
  static std::expected<RecordingResult, std::string> take_stopped(std::future<RecordingResult>& answer);
  // Shuts the worker down and joins it; clears the live flag and forgets the device.
  void close();

  // Waits until the worker's stream plays or the worker has ended, at most `timeout`. Fails with
  // the reason the worker gave (its error line without the "Audio worker: " prefix) when it ended
  // before its stream played, and when no worker was opened; a worker still setting up at the
  // deadline is no failure (its stream may yet play).
  std::expected<void, std::string> wait_started(std::chrono::milliseconds timeout) const;

  // Commands sent to the worker and not yet taken by it (diagnostics and tests).
  std::size_t queued_commands() const;
  // True while a worker is set up and has not ended.
  bool worker_running() const;
  // True while a worker runs and its stream has not reported its device gone: a recording
  // started now receives audio. False once the worker ended (device, configuration or stream
  // failure) or the device went away; the owner then closes and opens the recorder again.
  bool stream_usable() const;
  const std::optional<InputDevice>& device() const { return device_; }
  std::shared_ptr<StreamLive> stream_live() const { return live_; }
  std::shared_ptr<SpeechEndSlot> speech_end_slot() const { return speech_end_; }

  struct Channels;  // the worker's command and sample channels (recorder.cpp)

 private:
  std::shared_ptr<platform::AudioSystem> audio_;
  std::shared_ptr<Channels> channels() const;

  mutable std::mutex channels_mutex_;
  std::shared_ptr<Channels> channels_;  // present while a worker runs (under channels_mutex_)
  std::optional<InputDevice> device_;
  std::shared_ptr<SpeechEndSlot> speech_end_ = std::make_shared<SpeechEndSlot>();
  std::shared_ptr<StreamLive> live_ = std::make_shared<StreamLive>();
  std::thread worker_;
  std::shared_ptr<SharedDetector> detector_;
  std::shared_ptr<LevelCallback> level_callback_;
};

}  // namespace orvalo::audio_toolkit::audio
