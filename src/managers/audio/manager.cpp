#include "managers/audio/manager.h"

#include <fmt/format.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "audio_toolkit/vad/silero_vad.h"
#include "audio_toolkit/vad/smoothed_detector.h"
#include "core/expected.h"
#include "core/paths.h"
#include "logging/log.h"
#include "managers/audio/feedback.h"
#include "platform/lid.h"
#include "voice_activity/src/vad.h"

namespace orvalo::managers::audio {

namespace {

constexpr const char* kTarget = "orvalo_app_lib::managers::audio";
constexpr const char* kActions = "orvalo_app_lib::actions";
constexpr std::string_view kVadModel = voice_activity::kBundledModel;
constexpr std::size_t kPadBelow = 16000;
constexpr std::size_t kPadTo = 20000;

}  // namespace

std::string format_duration(std::chrono::nanoseconds d) {
  const double ns = static_cast<double>(d.count());
  if (ns >= 1e9) return fmt::format("{}s", ns / 1e9);
  if (ns >= 1e6) return fmt::format("{:.1f}ms", ns / 1e6);
  if (ns >= 1e3) return fmt::format("{:.1f}µs", ns / 1e3);
  return fmt::format("{}ns", d.count());
}

AudioManagerDeps with_default_deps(AudioManagerDeps deps) {
  if (!deps.resource_dir) {
    deps.resource_dir = [] { return core::resource_dir(); };
  }
  if (!deps.app_data_dir) {
    deps.app_data_dir = []() -> std::expected<std::filesystem::path, std::string> {
      auto dir = core::app_support_dir();
      if (!dir) return std::unexpected(std::string("no home folder"));
      return *dir;
    };
  }
  if (!deps.lid_closed) deps.lid_closed = [] { return platform::lid_closed(); };
  if (!deps.make_detector) {
    deps.make_detector = [](const std::filesystem::path& model)
        -> std::expected<std::unique_ptr<audio_toolkit::vad::VoiceDetector>, std::string> {
      auto silero = audio_toolkit::vad::SileroVad::create(model, 0.3f);
      if (!silero) return std::unexpected(silero.error().message);
      auto inner = std::make_unique<audio_toolkit::vad::SileroVad>(std::move(*silero));
      return std::make_unique<audio_toolkit::vad::SmoothedDetector>(
          std::move(inner), audio_toolkit::vad::SmoothingParams{15, 15, 1});
    };
  }
  if (!deps.idle_sleeper) deps.idle_sleeper = std::make_shared<core::RealSleeper>();
  if (!deps.pause_media) deps.pause_media = [] {};
  if (!deps.resume_media) deps.resume_media = [] {};
  return deps;
}

void emit_mic_stream(shell::Emitter* emitter, bool open) {
  if (emitter) emitter->emit("mic-stream", nlohmann::json(open));
}

void emit_mic_level(shell::Emitter* emitter, std::vector<float> levels) {
  if (emitter) emitter->emit("mic-level", nlohmann::json(std::move(levels)));
}

// Every value under its own lock; see the lock order in the header.
struct AudioRecordingManager::State {
  AudioManagerDeps deps;

  std::mutex binding_mutex;
  std::condition_variable binding_changed;
  std::optional<std::string> recording_binding;
  bool stopping = false;  // a stop or cancel is ending the recorder's recording (under binding_mutex)
  // The recorder's answer to a stop asked for at the key release, not yet taken (under binding_mutex).
  std::optional<std::future<RecordingResult>> early_stop;

  mutable std::mutex on_demand_mutex;
  bool on_demand = true;

  mutable std::mutex stream_open_mutex;
  bool stream_open = false;

  std::mutex muted_mutex;
  bool muted_for_recording = false;

  std::mutex recorder_mutex;
  std::unique_ptr<audio_toolkit::audio::AudioRecorder> recorder;

  std::mutex active_mutex;
  bool recording_active = false;

  std::mutex last_device_mutex;
  std::optional<LastDevice> last_device;

  std::mutex idle_mutex;
  std::uint64_t idle_generation = 0;

  std::mutex feedback_mutex;
  std::condition_variable feedback_done;
  int feedback_running = 0;
};

AudioRecordingManager::AudioRecordingManager(AudioManagerDeps deps) : state_(std::make_shared<State>()) {
  state_->deps = with_default_deps(std::move(deps));
  const bool always_on = state_->deps.settings->get_settings().always_on_microphone;
  state_->on_demand = !always_on;
  if (!always_on) return;
  if (auto opened = start_microphone_stream(); !opened) {
    logging::warn(kTarget,
                  "Audio recording manager init failed (no microphone?): {}. App will start but recording won't "
                  "work until a device is available.",
                  opened.error());
    auto fresh = std::make_shared<State>();
    fresh->deps = state_->deps;
    fresh->on_demand = true;
    state_ = std::move(fresh);
  }
}

const AudioManagerDeps& AudioRecordingManager::deps() const { return state_->deps; }

std::optional<std::string> AudioRecordingManager::current_input_device_name() const {
  std::optional<LastDevice> last;
  {
    std::lock_guard lock(state_->last_device_mutex);
    last = state_->last_device;
  }
  if (!last) return std::nullopt;
  if (last->requested) return last->requested;
  auto name = state_->deps.audio->device_name(last->device.device_id);
  if (!name || name->empty()) return std::nullopt;
  return *name;
}

std::expected<std::vector<InputDeviceEntry>, std::string> AudioRecordingManager::list_input_devices() const {
  auto& audio = *state_->deps.audio;
  std::optional<std::string> default_name;
  if (auto id = audio.default_input_id()) {
    if (auto name = audio.device_name(*id)) default_name = *name;
  }
  auto devices = audio.list_devices();
  if (!devices) return std::unexpected(devices.error().message);
  std::vector<InputDeviceEntry> rows;
  for (const auto& d : *devices) {
    if (d.input_configs.empty()) continue;
    InputDeviceEntry row;
    row.index = std::to_string(rows.size());
    row.name = d.name.value_or("Unknown");
    row.device = InputDevice{d.id, false};
    row.is_default = default_name && *default_name == row.name;
    rows.push_back(std::move(row));
  }
  return rows;
}

namespace {

// Steps of a close with the stream lock held: the unmute, the recording's discard, the recorder's
// close and the flag. The caller sends "mic-stream" false.
void close_stream_locked(AudioRecordingManager::State& st);

}  // namespace

std::expected<void, std::string> AudioRecordingManager::start_microphone_stream() const {
  auto& st = *state_;
  std::unique_lock stream_lock(st.stream_open_mutex);
  if (st.stream_open) {
    bool usable;
    {
      std::lock_guard recorder_lock(st.recorder_mutex);
      usable = st.recorder && st.recorder->stream_usable();
    }
    if (usable) {
      logging::debug(kTarget, "Microphone stream already active");
      return {};
    }
    // The worker ended by itself (device gone, configuration or stream failure) or its device
    // went away: what is left is closed, so the stream opens anew below.
    logging::warn(kTarget, "Microphone stream ended on its own — reopening");
    close_stream_locked(st);
    emit_mic_stream(st.deps.emitter.get(), false);
  }
  const auto started = std::chrono::steady_clock::now();
  std::unique_lock muted_lock(st.muted_mutex);
  st.muted_for_recording = false;

  auto resources = st.deps.resource_dir();
  if (!resources) return std::unexpected(fmt::format("Failed to resolve VAD path: {}", resources.error()));
  const auto model = *resources / kVadModel;

  std::unique_lock recorder_lock(st.recorder_mutex);
  if (!st.recorder) {
    auto detector = st.deps.make_detector(model);
    if (!detector) return std::unexpected(fmt::format("Failed to create SileroVad: {}", detector.error()));
    auto recorder = std::make_unique<audio_toolkit::audio::AudioRecorder>(st.deps.audio);
    std::weak_ptr<shell::Emitter> emitter = st.deps.emitter;
    recorder->with_vad(std::move(*detector)).with_level_callback([emitter](std::vector<float> levels) {
      if (auto e = emitter.lock()) emit_mic_level(e.get(), std::move(levels));
    });
    st.recorder = std::move(recorder);
  }

  // Which microphone is wanted.
  const auto s = st.deps.settings->get_settings();
  std::optional<std::string> requested;
  if (st.deps.lid_closed() && s.clamshell_microphone) requested = s.clamshell_microphone;
  else requested = s.selected_microphone;
  if (requested && requested->empty()) requested.reset();

  std::optional<InputDevice> device;
  if (requested) {
    std::lock_guard lock(st.last_device_mutex);
    if (st.last_device && st.last_device->requested == requested) device = st.last_device->device;
  }
  if (!device) {
    auto answer = std::make_shared<std::promise<std::optional<InputDevice>>>();
    auto future = answer->get_future();
    std::thread([answer, audio = st.deps.audio, requested, self = *this] {
      std::optional<InputDevice> found;
      if (!requested) {
        if (auto id = audio->default_input_id()) found = InputDevice{*id, true};
      } else if (auto rows = self.list_input_devices()) {
        for (const auto& row : *rows) {
          if (row.name == *requested) {
            found = row.device;
            break;
          }
        }
      }
      answer->set_value(found);
    }).detach();
    if (future.wait_for(st.deps.device_query_timeout) != std::future_status::ready) {
      return std::unexpected(std::string("Microphone query timed out — the audio device did not respond"));
    }
    device = future.get();
    if (!device) return std::unexpected(std::string("No usable input device found (selected microphone unavailable)"));
  }

  if (!st.recorder->worker_running()) {
    std::expected<void, std::string> opened;
    try {
      opened = st.recorder->open(device);
    } catch (const std::exception& e) {
      std::lock_guard lock(st.last_device_mutex);
      st.last_device.reset();
      return std::unexpected(fmt::format("Audio backend panicked opening the microphone: {}", e.what()));
    } catch (...) {
      std::lock_guard lock(st.last_device_mutex);
      st.last_device.reset();
      return std::unexpected(std::string("Audio backend panicked opening the microphone: unknown panic"));
    }
    if (!opened) {
      std::lock_guard lock(st.last_device_mutex);
      st.last_device.reset();
      return std::unexpected(fmt::format("Failed to open recorder: {}", opened.error()));
    }
    // A worker that cannot set its stream up ends at once: that is this open's failure, not a
    // silent recording later.
    if (auto playing = st.recorder->wait_started(st.deps.stream_start_timeout); !playing) {
      st.recorder->close();
      std::lock_guard lock(st.last_device_mutex);
      st.last_device.reset();
      return std::unexpected(fmt::format("Failed to open recorder: {}", playing.error()));
    }
  }
  const auto name = st.deps.audio->device_name(device->device_id);
  logging::info(kTarget, "Microphone opened: {} (setting: {})", name ? *name : std::string("<unnamed>"),
                requested ? *requested : std::string("system default"));
  {
    std::lock_guard lock(st.last_device_mutex);
    st.last_device = LastDevice{requested, *device};
  }
  st.stream_open = true;
  logging::info(kTarget, "Microphone stream initialized in {}",
                format_duration(std::chrono::steady_clock::now() - started));
  emit_mic_stream(st.deps.emitter.get(), true);
  return {};
}

namespace {

void close_stream_locked(AudioRecordingManager::State& st) {
  std::lock_guard muted_lock(st.muted_mutex);
  if (st.muted_for_recording) {
    set_system_output_muted(st.deps, false);
    st.muted_for_recording = false;
  }
  {
    std::lock_guard recorder_lock(st.recorder_mutex);
    if (st.recorder) {
      std::lock_guard active_lock(st.active_mutex);
      if (st.recording_active) {
        (void)st.recorder->stop(false);
        st.recording_active = false;
      }
      st.recorder->close();
    }
  }
  st.stream_open = false;
  logging::debug(kTarget, "Microphone stream stopped");
}

}  // namespace

void AudioRecordingManager::stop_microphone_stream() const {
  auto& st = *state_;
  std::unique_lock stream_lock(st.stream_open_mutex);
  if (!st.stream_open) return;
  close_stream_locked(st);
  stream_lock.unlock();
  emit_mic_stream(st.deps.emitter.get(), false);
}

std::expected<void, std::string> AudioRecordingManager::update_mode(bool always_on) const {
  auto& st = *state_;
  bool on_demand;
  {
    std::lock_guard lock(st.on_demand_mutex);
    on_demand = st.on_demand;
  }
  if (on_demand && always_on) {
    ORVALO_TRY_VOID(start_microphone_stream());
    std::lock_guard lock(st.on_demand_mutex);
    st.on_demand = false;
  } else if (!on_demand && !always_on) {
    if (!is_recording()) stop_microphone_stream();
    std::lock_guard lock(st.on_demand_mutex);
    st.on_demand = true;
  } else {
    std::lock_guard lock(st.on_demand_mutex);
    st.on_demand = !always_on;
  }
  return {};
}

bool AudioRecordingManager::is_stream_open() const {
  std::lock_guard lock(state_->stream_open_mutex);
  return state_->stream_open;
}

bool AudioRecordingManager::is_on_demand() const {
  std::lock_guard lock(state_->on_demand_mutex);
  return state_->on_demand;
}

bool AudioRecordingManager::start_recording(const std::string& binding_id) const {
  auto& st = *state_;
  std::unique_lock binding_lock(st.binding_mutex);
  // A stop still waiting for the recorder would otherwise end this new recording.
  st.binding_changed.wait(binding_lock, [&] { return !st.stopping; });
  if (st.recording_binding) return false;
  {
    std::lock_guard lock(st.idle_mutex);
    ++st.idle_generation;
  }
  const bool on_demand = is_on_demand();
  // On demand the start opens the stream; in always-on mode it is open already, unless its worker
  // has ended or its device went away, and then it is opened anew here too.
  const auto usable = [&] {
    std::lock_guard stream_lock(st.stream_open_mutex);
    std::lock_guard recorder_lock(st.recorder_mutex);
    return st.stream_open && st.recorder && st.recorder->stream_usable();
  };
  // The worker may also end between the open and the start command: then once more on a new stream.
  bool started = false;
  for (int attempt = 0; attempt < 2 && !started; ++attempt) {
    if (on_demand || attempt > 0 || !usable()) {
      if (auto opened = start_microphone_stream(); !opened) {
        logging::error(kTarget, "Failed to open microphone stream: {}", opened.error());
        return false;
      }
    }
    std::lock_guard recorder_lock(st.recorder_mutex);
    if (st.recorder && st.recorder->start()) {
      std::lock_guard active_lock(st.active_mutex);
      st.recording_active = true;
      started = true;
    }
  }
  if (!started) {
    logging::error(kTarget, "Recorder not available");
    // Nothing records on the stream and no stop will schedule its idle close.
    if (on_demand) stop_microphone_stream();
    return false;
  }
  st.recording_binding = binding_id;
  st.deps.pause_media();
  logging::debug(kTarget, "Recording started for binding {}", binding_id);
  return true;
}

bool AudioRecordingManager::request_stop(const std::string& binding_id) const {
  auto& st = *state_;
  std::lock_guard binding_lock(st.binding_mutex);
  if (!st.recording_binding || *st.recording_binding != binding_id || st.early_stop) return false;
  std::lock_guard recorder_lock(st.recorder_mutex);
  if (!st.recorder) return false;
  auto answer = st.recorder->request_stop(true);
  if (!answer) {
    logging::warn(kTarget, "Early stop not sent: {}", answer.error());
    return false;
  }
  st.early_stop = std::move(*answer);
  logging::debug(kTarget, "Stop requested for binding {}", binding_id);
  return true;
}

bool AudioRecordingManager::stop_answered() const {
  std::lock_guard binding_lock(state_->binding_mutex);
  return state_->early_stop &&
         state_->early_stop->wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::optional<RecordingResult> AudioRecordingManager::stop_recording(const std::string& binding_id) const {
  auto& st = *state_;
  std::optional<std::future<RecordingResult>> early;
  {
    std::lock_guard binding_lock(st.binding_mutex);
    if (!st.recording_binding || *st.recording_binding != binding_id) return std::nullopt;
    st.recording_binding.reset();
    early = std::exchange(st.early_stop, std::nullopt);
    st.stopping = true;
  }
  st.deps.resume_media();
  RecordingResult result;
  {
    std::lock_guard recorder_lock(st.recorder_mutex);
    using audio_toolkit::audio::AudioRecorder;
    if (!early && !st.recorder) {
      logging::error(kTarget, "Recorder not available");
    } else if (auto stopped = early ? AudioRecorder::take_stopped(*early) : st.recorder->stop(true)) {
      result = std::move(*stopped);
    } else {
      logging::error(kTarget, "stop() failed: {}", stopped.error());
    }
  }
  {
    std::lock_guard active_lock(st.active_mutex);
    st.recording_active = false;
  }
  if (is_on_demand()) schedule_idle_close();
  if (!result.samples.empty() && result.samples.size() < kPadBelow) result.samples.resize(kPadTo, 0.0f);
  {
    std::lock_guard binding_lock(st.binding_mutex);
    st.stopping = false;
  }
  st.binding_changed.notify_all();
  return result;
}

void AudioRecordingManager::cancel_recording() const {
  auto& st = *state_;
  std::optional<std::future<RecordingResult>> early;
  {
    std::lock_guard binding_lock(st.binding_mutex);
    if (!st.recording_binding) return;
    st.recording_binding.reset();
    early = std::exchange(st.early_stop, std::nullopt);
    st.stopping = true;
  }
  {
    // A stop asked for early is answered at once by this one and its recording dropped with it.
    std::lock_guard recorder_lock(st.recorder_mutex);
    if (st.recorder) (void)st.recorder->stop(false);
  }
  early.reset();
  set_speech_end_callback(std::nullopt);
  {
    std::lock_guard active_lock(st.active_mutex);
    st.recording_active = false;
  }
  restore_after_recording(true);
  st.deps.resume_media();
  if (is_on_demand()) stop_microphone_stream();
  {
    std::lock_guard binding_lock(st.binding_mutex);
    st.stopping = false;
  }
  st.binding_changed.notify_all();
}

bool AudioRecordingManager::is_recording() const {
  std::lock_guard lock(state_->binding_mutex);
  return state_->recording_binding.has_value();
}

void AudioRecordingManager::set_speech_end_callback(std::optional<SpeechEndCallback> callback) const {
  std::lock_guard recorder_lock(state_->recorder_mutex);
  if (!state_->recorder) return;
  auto slot = state_->recorder->speech_end_slot();
  std::lock_guard slot_lock(slot->mutex);
  slot->callback = std::move(callback);
}

void AudioRecordingManager::schedule_idle_close() const {
  std::uint64_t generation;
  {
    std::lock_guard lock(state_->idle_mutex);
    generation = ++state_->idle_generation;
  }
  std::thread([self = *this, generation] {
    auto& st = *self.state_;
    if (!st.deps.idle_sleeper->sleep_for(st.deps.idle_close_after)) return;  // shutting down
    // Decided under the binding lock, which a recording start holds while it bumps the counter.
    std::lock_guard binding_lock(st.binding_mutex);
    {
      std::lock_guard lock(st.idle_mutex);
      if (st.idle_generation != generation) return;
    }
    logging::debug(kTarget, "Idle timeout reached — closing microphone stream");
    self.stop_microphone_stream();
  }).detach();
}

void AudioRecordingManager::spawn_feedback(std::function<void()> body) const {
  {
    std::lock_guard lock(state_->feedback_mutex);
    ++state_->feedback_running;
  }
  std::thread([state = state_, body = std::move(body)] {
    try {
      body();
    } catch (const std::exception& e) {
      logging::error("orvalo_app_lib::panic", "PANIC at audio feedback: {}", e.what());
    }
    std::lock_guard lock(state->feedback_mutex);
    --state->feedback_running;
    state->feedback_done.notify_all();
  }).detach();
}

bool AudioRecordingManager::wait_for_feedback(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->feedback_mutex);
  return state_->feedback_done.wait_for(lock, timeout, [&] { return state_->feedback_running == 0; });
}

void AudioRecordingManager::run_recording_start_feedback_async() const {
  spawn_feedback([self = *this] { self.run_recording_start_feedback(); });
}

void AudioRecordingManager::run_recording_start_feedback() const {
  auto& st = *state_;
  const auto started = std::chrono::steady_clock::now();
  std::shared_ptr<audio_toolkit::audio::StreamLive> live;
  {
    std::lock_guard recorder_lock(st.recorder_mutex);
    if (st.recorder) live = st.recorder->stream_live();
  }
  const bool confirmed = live && live->wait_for(st.deps.stream_live_wait);
  logging::info(kActions, "Mic stream live after {} (confirmed: {})",
                format_duration(std::chrono::steady_clock::now() - started), confirmed);
  audio_feedback::play_feedback_sound(st.deps, FeedbackSound::Start);
  if (!st.deps.settings->get_settings().mute_while_recording) return;
  if (!is_recording()) {
    logging::debug(kTarget, "Mute skipped: recording already ended");
    return;
  }
  std::lock_guard stream_lock(st.stream_open_mutex);
  std::lock_guard muted_lock(st.muted_mutex);
  if (st.stream_open) {
    set_system_output_muted(st.deps, true);
    st.muted_for_recording = true;
    logging::debug(kTarget, "Mute applied");
  }
}

bool AudioRecordingManager::play_stop_sound_delayed() const {
  {
    std::lock_guard lock(state_->muted_mutex);
    if (state_->muted_for_recording) return false;
  }
  spawn_feedback([self = *this] {
    std::this_thread::sleep_for(self.state_->deps.stop_sound_delay);
    audio_feedback::play_feedback_sound(self.state_->deps, FeedbackSound::Stop);
  });
  return true;
}

void AudioRecordingManager::restore_after_recording(bool skip_stop_sound) const {
  spawn_feedback([self = *this, skip_stop_sound] {
    auto& st = *self.state_;
    {
      std::lock_guard lock(st.muted_mutex);
      if (st.muted_for_recording) {
        set_system_output_muted(st.deps, false);
        st.muted_for_recording = false;
        logging::debug(kTarget, "Mute removed");
      }
    }
    if (!skip_stop_sound) audio_feedback::play_feedback_sound(st.deps, FeedbackSound::Stop);
  });
}

}  // namespace orvalo::managers::audio
