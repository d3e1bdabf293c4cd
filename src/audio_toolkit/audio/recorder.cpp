/*
 * Runs the dictation microphone on a worker thread and gives the owner a command interface to it.
 * open() creates a fresh Channels object and a thread that sets up the stream and then stays in
 * run_consumer_loop(). Audio blocks reach that loop through the sample channel, while start, stop
 * and shutdown go through the command channel, each followed by a wake of the sample channel. The
 * phase kept in Channels (playing, ended, failure text) is how set-up results get back to
 * wait_started() and the status queries.
 */
#include "audio_toolkit/audio/recorder.h"

#include <exception>

#include <fmt/format.h>

#include "audio_toolkit/audio/recorder_channels.h"
#include "logging/log.h"

namespace orvalo::audio_toolkit::audio {

namespace {

constexpr const char* kTarget = "orvalo_app_lib::audio_toolkit::audio::recorder";
constexpr std::uint32_t kPreferredRate = 16000;

// Used for ranking only: a format scoring 1 can still be chosen and then be refused by
// accepted_format().
int format_score(platform::SampleFormat format) {
  switch (format) {
    case platform::SampleFormat::F32: return 4;
    case platform::SampleFormat::I16: return 3;
    case platform::SampleFormat::I32: return 2;
    default: return 1;
  }
}

bool accepted_format(platform::SampleFormat format) {
  switch (format) {
    case platform::SampleFormat::I8:
    case platform::SampleFormat::I16:
    case platform::SampleFormat::I32:
    case platform::SampleFormat::U8:
    case platform::SampleFormat::F32: return true;
    default: return false;
  }
}

// Everything a worker needs, held by shared ownership, because open() may detach a worker that
// then runs on without its AudioRecorder.
struct WorkerInputs {
  std::shared_ptr<platform::AudioSystem> audio;
  std::shared_ptr<AudioRecorder::Channels> channels;
  std::string device_id;
  std::shared_ptr<StreamLive> live;
  std::shared_ptr<SpeechEndSlot> speech_end;
  std::shared_ptr<SharedDetector> detector;
  std::shared_ptr<LevelCallback> level_callback;
};

// Device configuration: a configuration whose range includes 16 kHz with the best-scoring
// format (the first listed wins a tie), else the device's default configuration as it is.
std::expected<platform::StreamConfig, std::string> choose_config(platform::AudioSystem& audio, const std::string& id) {
  auto ranges = audio.supported_input_configs(id);
  if (!ranges) return std::unexpected(ranges.error().message);
  std::optional<platform::StreamConfigRange> best;
  for (const auto& range : *ranges) {
    if (range.min_rate > kPreferredRate || range.max_rate < kPreferredRate) continue;
    if (!best || format_score(range.format) > format_score(best->format)) best = range;
  }
  if (best) return platform::StreamConfig{best->format, best->channels, kPreferredRate};
  auto fallback = audio.default_input_config(id);
  if (!fallback) return std::unexpected(fallback.error().message);
  return *fallback;
}

// Runs one worker: set-up, then the consumer loop. Returns why the set-up failed (the text of the
// error line it logged), or nothing once the stream has played.
std::string run_worker(WorkerInputs in) {
  auto& audio = *in.audio;
  const auto name = audio.device_name(in.device_id);
  // A failed name lookup does not stop the set-up; its error text stands in for the name in the
  // log.
  const std::string device_label = name ? *name : name.error().message;

  auto config = choose_config(audio, in.device_id);
  if (!config) {
    auto why = fmt::format("failed to fetch preferred config for {}: {}", device_label, config.error());
    logging::error(kTarget, "Audio worker: {}", why);
    return why;
  }
  logging::info(kTarget, "Using device: {}\nSample rate: {}\nChannels: {}\nFormat: {}", device_label,
                config->sample_rate, config->channels, platform::sample_format_name(config->format));
  if (!accepted_format(config->format)) {
    auto why = fmt::format("unsupported sample format: {}", platform::sample_format_name(config->format));
    logging::error(kTarget, "Audio worker: {}", why);
    return why;
  }

  // Input callback state, used only on the audio thread.
  struct CallbackState {
    bool first = true;
  };
  auto cb = std::make_shared<CallbackState>();
  auto channels = in.channels;
  auto live = in.live;
  auto on_data = [cb, channels, live](const platform::InputBlock& block) {
    // The flag is raised on the first block only, so later callbacks do not take the StreamLive
    // lock.
    if (cb->first) {
      cb->first = false;
      live->set();
    }
    // Mixed straight into the block that is sent: the worker takes it over as it is.
    std::vector<float> mono;
    // Reserves one slot per frame: 960 samples in 2 channels need 480. The test avoids a division
    // by zero.
    mono.reserve(block.channels > 0 ? block.samples / block.channels : 0);
    platform::mix_to_mono(block, mono);
    if (!channels->samples.send(std::move(mono))) {
      logging::error(kTarget, "Failed to send samples");
    }
  };
  auto on_error = [channels](const platform::StreamError& error) {
    logging::error(kTarget, "Stream error: {}", error.message);
    // Nothing here clears the mark; a later open() starts with a new Channels object instead. The
    // worker may still be running, which is why stream_usable() checks this apart from `ended`.
    if (error.device_lost) channels->lost = true;  // the owner opens a new stream before the next recording
  };

  auto stream = audio.open_input(in.device_id, *config, on_data, on_error);
  if (!stream) {
    auto why = fmt::format("failed to build input stream: {}", stream.error().message);
    logging::error(kTarget, "Audio worker: {}", why);
    return why;
  }
  if (auto played = stream.value()->play(); !played) {
    auto why = fmt::format("failed to start stream: {}", played.error().message);
    logging::error(kTarget, "Audio worker: {}", why);
    return why;
  }
  // Must precede the consumer loop, which blocks until the recording session is over;
  // wait_started() would otherwise sit out its whole timeout.
  in.channels->set_playing();
  // The raw channels pointer stays valid because `in` holds a reference until this function
  // returns.
  ConsumerInputs consumer{config->sample_rate, in.detector, in.level_callback, in.speech_end, in.channels.get()};
  run_consumer_loop(consumer);
  // The stream is released here, when `stream` goes out of scope.
  return {};
}

}  // namespace

void StreamLive::set() {
  std::lock_guard lock(mutex_);
  live_ = true;
  changed_.notify_all();
}

void StreamLive::clear() {
  std::lock_guard lock(mutex_);
  // No notification is needed, since waiters wait only for the flag to become true.
  live_ = false;
}

bool StreamLive::get() const {
  std::lock_guard lock(mutex_);
  return live_;
}

bool StreamLive::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate absorbs spurious wake-ups and returns at once when the flag is already set.
  changed_.wait_for(lock, timeout, [&] { return live_; });
  return live_;
}

AudioRecorder::AudioRecorder(std::shared_ptr<platform::AudioSystem> audio) : audio_(std::move(audio)) {}

AudioRecorder::~AudioRecorder() { close(); }

AudioRecorder& AudioRecorder::with_vad(std::unique_ptr<vad::VoiceDetector> detector) {
  // A new SharedDetector is made instead of changing the old one, so a worker already running
  // keeps the detector it was opened with; the new one takes effect at the next open(). The level
  // callback below behaves the same way.
  auto shared = std::make_shared<SharedDetector>();
  shared->detector = std::move(detector);
  detector_ = std::move(shared);
  return *this;
}

AudioRecorder& AudioRecorder::with_level_callback(LevelCallback callback) {
  level_callback_ = std::make_shared<LevelCallback>(std::move(callback));
  return *this;
}

std::expected<void, std::string> AudioRecorder::open(std::optional<InputDevice> device) {
  auto channels = std::make_shared<Channels>();
  // Cleared before the worker exists, so the new stream's first block cannot be wiped out by it.
  live_->clear();
  if (!device) {
    auto id = audio_->default_input_id();
    if (!id) return std::unexpected(std::string("No input device found"));
    device = InputDevice{*id, true};
  }
  WorkerInputs inputs{audio_, channels, device->device_id, live_, speech_end_, detector_, level_callback_};
  // Assigning to a joinable std::thread would terminate the process.
  if (worker_.joinable()) worker_.detach();  // a handle left from an earlier worker is let go
  // open() returns without waiting for the device, so set-up failures show up in wait_started(),
  // not in its result.
  worker_ = std::thread([inputs = std::move(inputs)]() mutable {
    // A reference of its own, because `inputs` is moved into run_worker() and the channels must
    // still be closed afterwards.
    auto channels = inputs.channels;
    std::string why;
    // An exception leaving a thread function would end the process, so both handlers turn it into
    // a failure text.
    try {
      why = run_worker(std::move(inputs));
    } catch (const std::exception& e) {
      logging::error("orvalo_app_lib::panic", "PANIC at recorder worker: {}", e.what());
      why = fmt::format("the recorder worker panicked: {}", e.what());
    } catch (...) {
      logging::error("orvalo_app_lib::panic", "PANIC at recorder worker: unknown panic");
      why = "the recorder worker panicked: unknown panic";
    }
    // Closed before the worker is marked ended: once worker_running() says false, a command
    // can no longer be queued and reported as sent.
    channels->commands.close();
    channels->samples.close();
    channels->set_ended(std::move(why));
  });
  {
    std::lock_guard lock(channels_mutex_);
    channels_ = std::move(channels);
  }
  device_ = std::move(device);
  return {};
}

std::shared_ptr<AudioRecorder::Channels> AudioRecorder::channels() const {
  // Callers get their own reference and work without the lock; the object stays alive for them
  // even if close() drops the member meanwhile.
  std::lock_guard lock(channels_mutex_);
  return channels_;
}

std::expected<void, std::string> AudioRecorder::start() {
  auto channels = this->channels();
  if (!channels) return {};
  if (!channels->commands.send(StartCommand{})) return std::unexpected(std::string("the recorder worker has ended"));
  channels->samples.wake();  // the worker takes its commands now, not at its next block or wake-up
  return {};
}

std::expected<RecordingResult, std::string> AudioRecorder::stop(bool post_roll) {
  auto answer = request_stop(post_roll);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return take_stopped(*answer);
}

std::expected<std::future<RecordingResult>, std::string> AudioRecorder::request_stop(bool post_roll) {
  auto channels = this->channels();
  if (!channels) return std::unexpected(std::string("the recorder is not open"));
  StopCommand command;
  command.post_roll = post_roll;
  // The future has to be taken before the command, and the promise in it, is moved into the
  // channel.
  auto answer = command.reply.get_future();
  if (!channels->commands.send(std::move(command))) return std::unexpected(std::string("the recorder worker has ended"));
  channels->samples.wake();
  return answer;
}

std::expected<RecordingResult, std::string> AudioRecorder::take_stopped(std::future<RecordingResult>& answer) {
  try {
    // Blocks until the worker answers. If the command is destroyed unanswered, its broken promise
    // arrives here as a future_error. The result can be taken once per future.
    return answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("the recorder dropped the stop request"));
  }
}

void AudioRecorder::close() {
  if (auto channels = this->channels()) {
    // The result is ignored, because a worker that has already ended has closed its command
    // channel and needs no shutdown.
    channels->commands.send(ShutdownCommand{});
    channels->samples.wake();
  }
  {
    std::lock_guard lock(channels_mutex_);
    // Dropped before the join, so other threads see the recorder as not open while the worker
    // winds down, and the lock is not held during the wait.
    channels_.reset();
  }
  if (worker_.joinable()) worker_.join();
  // Only after the join, since an audio callback could still set the flag while the stream
  // existed.
  live_->clear();
  device_.reset();
}

std::size_t AudioRecorder::queued_commands() const {
  auto channels = this->channels();
  return channels ? channels->commands.size() : 0;
}

bool AudioRecorder::worker_running() const {
  auto channels = this->channels();
  if (!channels) return false;
  // `ended` is written by the worker thread, so it is read under the phase lock.
  std::lock_guard lock(channels->phase_mutex);
  return !channels->ended;
}

bool AudioRecorder::stream_usable() const {
  auto channels = this->channels();
  if (!channels || channels->lost) return false;
  std::lock_guard lock(channels->phase_mutex);
  return !channels->ended;
}

std::expected<void, std::string> AudioRecorder::wait_started(std::chrono::milliseconds timeout) const {
  auto channels = this->channels();
  if (!channels) return std::unexpected(std::string("the recorder is not open"));
  std::unique_lock lock(channels->phase_mutex);
  channels->phase_changed.wait_for(lock, timeout, [&] { return channels->playing || channels->ended; });
  // A worker that played and then ended is no failure here. If neither flag is set at the
  // deadline, the call also succeeds, so success alone does not prove that audio is flowing.
  if (channels->ended && !channels->playing) {
    return std::unexpected(channels->failure.empty() ? std::string("the recorder worker has ended") : channels->failure);
  }
  return {};
}

}  // namespace orvalo::audio_toolkit::audio
