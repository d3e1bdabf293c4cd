/*
 * Simulates audio capture and playback in memory: input streams are shared states kept in a list,
 * and test calls feed converted blocks or errors into their callbacks. Opening a stream appends
 * its state, play() marks it playing, and push() then finds it by id, converts the samples and
 * runs its callback on the calling thread. One mutex guards the device list, the failure switches
 * and the stream flags, and the wait functions sleep on a condition variable tied to it. Each
 * stream also has a callback mutex, taken before the shared one where both are held, and input
 * callbacks run with the shared one released.
 */
#include "platform/audio_fake.h"
#include "platform/sound_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvalo::platform {

// Shared by the stream object, the streams_ list and the snapshots from streams_on(), so a push in
// progress keeps it alive even when the stream object is destroyed meanwhile. The id, config and
// callbacks are set before the state enters the list and do not change afterwards, which is why
// push() reads them without the shared mutex.
struct FakeAudioSystem::StreamState {
  FakeAudioSystem* owner = nullptr;
  std::string id;
  StreamConfig config;
  InputCallback on_data;
  ErrorCallback on_error;
  std::mutex callback_mutex;  // held while a callback runs and while the stream is destroyed
  bool playing = false;       // under owner->mutex_
  bool open = true;           // under owner->mutex_
  // Set by lose_device() and not cleared again: adding a device with the same id does not revive
  // the stream, a new one has to be opened.
  bool lost = false;          // under owner->mutex_
};

namespace {

class FakeInputStream final : public AudioInputStream {
 public:
  FakeInputStream(std::shared_ptr<FakeAudioSystem::StreamState> state, std::mutex& mutex,
                  std::condition_variable& changed, const std::optional<std::string>& fail_play)
      : state_(std::move(state)), mutex_(mutex), changed_(changed), fail_play_(fail_play) {}

  // Taking callback_mutex first waits for a callback in progress, so what that callback uses is
  // not torn down beneath it. A stream therefore must not be destroyed from its own callback, as
  // that thread already holds this non-recursive mutex. A push that took its snapshot earlier
  // finds open false and skips the stream.
  ~FakeInputStream() override {
    std::lock_guard callbacks(state_->callback_mutex);
    std::lock_guard lock(mutex_);
    state_->open = false;
    state_->playing = false;
    changed_.notify_all();
  }

  std::expected<void, AudioError> play() override {
    std::lock_guard lock(mutex_);
    // Read at call time, so a message set or cleared after the stream was opened still decides
    // this call.
    if (fail_play_) return std::unexpected(AudioError{AudioError::Kind::StreamFailed, *fail_play_});
    if (state_->lost) return std::unexpected(AudioError{AudioError::Kind::StreamFailed, "device lost"});
    state_->playing = true;
    changed_.notify_all();
    return {};
  }

  StreamConfig config() const override { return state_->config; }

 private:
  std::shared_ptr<FakeAudioSystem::StreamState> state_;
  std::mutex& mutex_;
  std::condition_variable& changed_;
  // Refers to the fake's own member, as do the mutex and the condition variable, so the stream
  // must be gone before the fake is.
  const std::optional<std::string>& fail_play_;
};

AudioError not_found(const std::string& id) {
  return AudioError{AudioError::Kind::DeviceNotFound, "device not found: " + id};
}

// Converts interleaved [-1, 1] samples to `format` into `bytes`.
bool encode(std::span<const float> in, SampleFormat format, std::vector<unsigned char>& bytes) {
  const std::size_t width = sample_format_bytes(format);
  // Resizing here lets push() reuse one buffer for several streams of different sample widths.
  bytes.assign(in.size() * width, 0);
  auto clampf = [](float x) { return std::clamp(x, -1.0f, 1.0f); };
  for (std::size_t i = 0; i < in.size(); ++i) {
    unsigned char* dst = bytes.data() + i * width;
    switch (format) {
      case SampleFormat::I8: {
        // Scaling by 128 maps -1 to -128 exactly, but 1 to 128, one past the largest value, so the
        // integer clamp brings it to 127.
        auto v = static_cast<std::int8_t>(std::clamp(std::lround(clampf(in[i]) * 128.0f), -128L, 127L));
        std::memcpy(dst, &v, 1);
        break;
      }
      case SampleFormat::U8: {
        // Unsigned formats put silence in the middle: 0 becomes 128, 0.5 becomes 64 + 128 = 192,
        // and 1 gives 256, clamped to 255.
        auto v = static_cast<std::uint8_t>(std::clamp(std::lround(clampf(in[i]) * 128.0f) + 128L, 0L, 255L));
        std::memcpy(dst, &v, 1);
        break;
      }
      case SampleFormat::I16: {
        // For example 0.5 becomes 16384, and 1 becomes 32768, clamped to 32767.
        auto v = static_cast<std::int16_t>(std::clamp(std::lround(clampf(in[i]) * 32768.0f), -32768L, 32767L));
        std::memcpy(dst, &v, 2);
        break;
      }
      case SampleFormat::I32: {
        // Computed in double and long long because full scale, 2147483648, does not fit a 32-bit
        // long, and the upper limit 2147483647 has no exact float value.
        auto v = static_cast<std::int32_t>(
            std::clamp<long long>(std::llround(static_cast<double>(clampf(in[i])) * 2147483648.0),
                                  -2147483648LL, 2147483647LL));
        std::memcpy(dst, &v, 4);
        break;
      }
      // Copied unclamped, so samples outside [-1, 1] reach the callback as given.
      case SampleFormat::F32: std::memcpy(dst, &in[i], 4); break;
      case SampleFormat::U16: {
        auto v = static_cast<std::uint16_t>(std::clamp(std::lround(clampf(in[i]) * 32768.0f) + 32768L, 0L, 65535L));
        std::memcpy(dst, &v, 2);
        break;
      }
      default: return false;
    }
  }
  return true;
}

}  // namespace

// The output side stays empty, so play_file() to such a device reports it as not found.
AudioDeviceInfo FakeAudioSystem::input(std::string id, std::optional<std::string> name, StreamConfig native) {
  AudioDeviceInfo d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.input_configs.push_back({native.format, native.channels, native.sample_rate, native.sample_rate});
  d.default_input = native;
  return d;
}

// With no input configurations, open_input() on this device reports it as not found.
AudioDeviceInfo FakeAudioSystem::output(std::string id, std::optional<std::string> name, StreamConfig native) {
  AudioDeviceInfo d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.output_configs.push_back({native.format, native.channels, native.sample_rate, native.sample_rate});
  d.default_output = native;
  return d;
}

FakeAudioSystem::FakeAudioSystem() = default;
FakeAudioSystem::~FakeAudioSystem() = default;

// Ids are not checked for duplicates: lookups return the first match, while remove_device() erases
// each match.
void FakeAudioSystem::add_device(AudioDeviceInfo device) {
  std::lock_guard lock(mutex_);
  devices_.push_back(std::move(device));
}

void FakeAudioSystem::remove_device(const std::string& id) {
  std::lock_guard lock(mutex_);
  std::erase_if(devices_, [&](const AudioDeviceInfo& d) { return d.id == id; });
}

// The id need not be in the device list, and remove_device() leaves it in place, so a default can
// name an absent device. Calls that then look it up fail with "device not found".
void FakeAudioSystem::set_default_input(std::optional<std::string> id) {
  std::lock_guard lock(mutex_);
  default_input_ = std::move(id);
}
void FakeAudioSystem::set_default_output(std::optional<std::string> id) {
  std::lock_guard lock(mutex_);
  default_output_ = std::move(id);
}
void FakeAudioSystem::fail_listing(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  fail_listing_ = std::move(message);
}
void FakeAudioSystem::fail_open(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  fail_open_ = std::move(message);
}
void FakeAudioSystem::fail_play(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  fail_play_ = std::move(message);
}
void FakeAudioSystem::set_play_hook(std::function<void(const Played&)> hook) {
  std::lock_guard lock(mutex_);
  play_hook_ = std::move(hook);
}

// The caller must hold mutex_ and finish with the pointer before releasing it, since adding or
// removing a device can move or destroy the entry.
const AudioDeviceInfo* FakeAudioSystem::find_locked(const std::string& id) const {
  for (const auto& d : devices_) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

// Returns a snapshot so that callers can run callbacks without holding mutex_. A stream can close
// or be lost after this returns, hence the second check of the flags in the push functions.
std::vector<std::shared_ptr<FakeAudioSystem::StreamState>> FakeAudioSystem::streams_on(const std::string& id) const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<StreamState>> out;
  for (const auto& s : streams_) {
    if (s->id == id && s->open) out.push_back(s);
  }
  return out;
}

int FakeAudioSystem::push_raw(const std::string& id, const InputBlock& block) {
  int delivered = 0;
  for (const auto& s : streams_on(id)) {
    std::lock_guard callbacks(s->callback_mutex);
    {
      std::lock_guard lock(mutex_);
      // Checked while callback_mutex is held: the destructor needs that mutex too, so a stream
      // seen open here stays open until its callback returns.
      if (!s->open || !s->playing || s->lost) continue;
    }
    // mutex_ is free again at this point, so the callback may call methods of the fake that take
    // it, such as played(). Pushing to its own stream would block on callback_mutex.
    if (s->on_data) s->on_data(block);
    ++delivered;
  }
  return delivered;
}

int FakeAudioSystem::push(const std::string& id, std::span<const float> interleaved) {
  int delivered = 0;
  std::vector<unsigned char> bytes;
  for (const auto& s : streams_on(id)) {
    if (!encode(interleaved, s->config.format, bytes)) continue;
    // The last field counts samples over all channels, not frames: 480 stereo frames give 960. No
    // channel mixing or resampling takes place, so the same samples go to each stream whatever its
    // channel count. The bytes are valid just for the duration of the callback.
    InputBlock block{s->config.format, s->config.channels, bytes.data(), interleaved.size()};
    std::lock_guard callbacks(s->callback_mutex);
    {
      std::lock_guard lock(mutex_);
      if (!s->open || !s->playing || s->lost) continue;
    }
    if (s->on_data) s->on_data(block);
    ++delivered;
  }
  return delivered;
}

int FakeAudioSystem::push_system_output(std::span<const float> interleaved) { return push(kSystemOutputId, interleaved); }

// The streams stay open and playing, so later pushes still deliver; lose_device() is the call that
// ends delivery.
void FakeAudioSystem::inject_error(const std::string& id, const std::string& message) {
  for (const auto& s : streams_on(id)) {
    std::lock_guard callbacks(s->callback_mutex);
    if (s->on_error) s->on_error(StreamError{false, message});
  }
  error_outputs(id, message);
}

// The streams are marked lost before their error callbacks run, so a push that checks the flags
// afterwards delivers nothing. One already inside a data callback finishes first, because the
// error callback waits for the same callback_mutex. The streams still count as open until their
// objects are destroyed.
void FakeAudioSystem::lose_device(const std::string& id) {
  auto streams = streams_on(id);
  lose_outputs(outputs_on(id));
  {
    std::lock_guard lock(mutex_);
    std::erase_if(devices_, [&](const AudioDeviceInfo& d) { return d.id == id; });
    if (default_input_ == id) default_input_.reset();
    if (default_output_ == id) default_output_.reset();
    for (const auto& s : streams) {
      s->lost = true;
      s->playing = false;
    }
    changed_.notify_all();
  }
  // Runs after mutex_ is released: push() takes callback_mutex and then mutex_, so taking them in
  // the opposite order here could deadlock.
  for (const auto& s : streams) {
    std::lock_guard callbacks(s->callback_mutex);
    if (s->on_error) s->on_error(StreamError{true, "The device was disconnected"});
  }
}

std::optional<StreamConfig> FakeAudioSystem::stream_config(const std::string& id) const {
  std::lock_guard lock(mutex_);
  // New streams are appended, so searching from the back finds the newest.
  for (auto it = streams_.rbegin(); it != streams_.rend(); ++it) {
    if ((*it)->id == id && (*it)->open) return (*it)->config;
  }
  return std::nullopt;
}

int FakeAudioSystem::open_inputs(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(streams_.begin(), streams_.end(),
                                        [&](const auto& s) { return s->id == id && s->open; }));
}

bool FakeAudioSystem::wait_for_playing_input(const std::string& id, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return std::any_of(streams_.begin(), streams_.end(),
                       [&](const auto& s) { return s->id == id && s->open && s->playing; });
  });
}

// Returns true at once when no stream was ever opened on the id, so a test that expects one to
// close should first wait for it to play. A lost stream still counts until it is destroyed.
bool FakeAudioSystem::wait_for_no_input(const std::string& id, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return std::none_of(streams_.begin(), streams_.end(), [&](const auto& s) { return s->id == id && s->open; });
  });
}

std::vector<FakeAudioSystem::Played> FakeAudioSystem::played() const {
  std::lock_guard lock(mutex_);
  return played_;
}

bool FakeAudioSystem::wait_for_played(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return played_.size() >= count; });
}

std::vector<bool> FakeAudioSystem::mute_calls() const {
  std::lock_guard lock(mutex_);
  return mute_calls_;
}

std::expected<std::vector<AudioDeviceInfo>, AudioError> FakeAudioSystem::list_devices() {
  std::lock_guard lock(mutex_);
  if (fail_listing_) return std::unexpected(AudioError{AudioError::Kind::Unavailable, *fail_listing_});
  return devices_;
}

std::expected<std::string, AudioError> FakeAudioSystem::default_input_id() {
  std::lock_guard lock(mutex_);
  if (!default_input_) return std::unexpected(AudioError{AudioError::Kind::DeviceNotFound, "no default input device"});
  return *default_input_;
}

std::expected<std::string, AudioError> FakeAudioSystem::default_output_id() {
  std::lock_guard lock(mutex_);
  if (!default_output_) return std::unexpected(AudioError{AudioError::Kind::DeviceNotFound, "no default output device"});
  return *default_output_;
}

// An id that is listed but has no name fails as Unavailable, not as DeviceNotFound, so callers can
// tell the two cases apart.
std::expected<std::string, AudioError> FakeAudioSystem::device_name(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (fail_listing_) return std::unexpected(AudioError{AudioError::Kind::Unavailable, *fail_listing_});
  const auto* d = find_locked(id);
  if (!d) return std::unexpected(not_found(id));
  if (!d->name) return std::unexpected(AudioError{AudioError::Kind::Unavailable, "the device name cannot be read"});
  return *d->name;
}

std::expected<std::vector<StreamConfigRange>, AudioError> FakeAudioSystem::supported_input_configs(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (fail_listing_) return std::unexpected(AudioError{AudioError::Kind::Unavailable, *fail_listing_});
  const auto* d = find_locked(id);
  if (!d) return std::unexpected(not_found(id));
  return d->input_configs;
}

std::expected<StreamConfig, AudioError> FakeAudioSystem::default_input_config(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (fail_listing_) return std::unexpected(AudioError{AudioError::Kind::Unavailable, *fail_listing_});
  const auto* d = find_locked(id);
  if (!d) return std::unexpected(not_found(id));
  if (!d->default_input) return std::unexpected(AudioError{AudioError::Kind::Unavailable, "the device has no input"});
  return *d->default_input;
}

// The caller must hold mutex_. The format is checked, but the configuration is not compared with
// the ranges the device declares.
std::expected<std::unique_ptr<AudioInputStream>, AudioError> FakeAudioSystem::open_locked(
    const std::string& id, const StreamConfig& config, InputCallback on_data, ErrorCallback on_error) {
  if (fail_open_) return std::unexpected(AudioError{AudioError::Kind::StreamFailed, *fail_open_});
  switch (config.format) {
    case SampleFormat::I8: case SampleFormat::I16: case SampleFormat::I32:
    case SampleFormat::U8: case SampleFormat::F32: break;
    default:
      return std::unexpected(AudioError{AudioError::Kind::UnsupportedFormat,
                                        std::string("unsupported sample format ") +
                                            std::string(sample_format_name(config.format))});
  }
  // Closed states stay in the list until an open gets this far, which is why the lookups also test
  // the open flag. Erasing keeps the order of the rest, so the newest remains last.
  std::erase_if(streams_, [](const auto& s) { return !s->open; });
  auto state = std::make_shared<StreamState>();
  state->owner = this;
  state->id = id;
  state->config = config;
  state->on_data = std::move(on_data);
  state->on_error = std::move(on_error);
  streams_.push_back(state);
  changed_.notify_all();
  return std::make_unique<FakeInputStream>(state, mutex_, changed_, fail_play_);
}

std::expected<std::unique_ptr<AudioInputStream>, AudioError> FakeAudioSystem::open_input(
    const std::string& id, const StreamConfig& config, InputCallback on_data, ErrorCallback on_error) {
  std::lock_guard lock(mutex_);
  const auto* d = find_locked(id);
  if (!d || d->input_configs.empty()) return std::unexpected(not_found(id));
  return open_locked(id, config, std::move(on_data), std::move(on_error));
}

std::expected<std::unique_ptr<AudioInputStream>, AudioError> FakeAudioSystem::open_system_output_capture(
    InputCallback on_data, ErrorCallback on_error) {
  std::lock_guard lock(mutex_);
  if (!default_output_) return std::unexpected(AudioError{AudioError::Kind::DeviceNotFound, "no default output device"});
  const auto* d = find_locked(*default_output_);
  if (!d || !d->default_output) return std::unexpected(not_found(*default_output_));
  if (!output_monitor_) return std::unexpected(AudioError{AudioError::Kind::DeviceNotFound, "the default output has no monitor"});
  StreamConfig config = *d->default_output;
  // Captures come as F32 or I16: an I32 output at 48000 Hz in stereo is captured as F32 with the
  // same rate and channel count.
  if (config.format != SampleFormat::F32 && config.format != SampleFormat::I16) config.format = SampleFormat::F32;
  // Stored under the fixed capture id, not the device's, so push_system_output() finds the stream
  // even after the default output changes, and calls naming the device's own id do not reach it.
  return open_locked(kSystemOutputId, config, std::move(on_data), std::move(on_error));
}

bool FakeAudioSystem::system_output_capturable() {
  std::lock_guard lock(mutex_);
  if (!default_output_ || !output_monitor_) return false;
  const auto* d = find_locked(*default_output_);
  return d && d->default_output;
}

void FakeAudioSystem::set_output_monitor(bool present) {
  std::lock_guard lock(mutex_);
  output_monitor_ = present;
}

std::expected<void, AudioError> FakeAudioSystem::play_file(const std::string& output_id,
                                                           const std::filesystem::path& path, float volume) {
  // The entry and a copy of the hook are taken under the lock, which is then dropped, so a slow
  // file read or a blocking hook does not stall other calls. An empty output_id is resolved to the
  // default here, so the record names the actual device.
  Played entry;
  std::function<void(const Played&)> hook;
  {
    std::lock_guard lock(mutex_);
    std::string target = output_id;
    if (target.empty()) {
      if (!default_output_) return std::unexpected(AudioError{AudioError::Kind::DeviceNotFound, "no default output device"});
      target = *default_output_;
    }
    const auto* d = find_locked(target);
    if (!d || d->output_configs.empty()) return std::unexpected(not_found(target));
    entry = Played{target, path, volume};
    hook = play_hook_;
  }
  // The same reading as the real output's, so a bad file fails here as it would there.
  if (auto sound = read_sound_file(path); !sound) return std::unexpected(sound.error());
  // The sound is recorded after the hook returns, so while the hook blocks, played() and
  // wait_for_played() do not see it. A file that cannot be read reaches neither the hook nor the
  // record.
  if (hook) hook(entry);
  std::lock_guard lock(mutex_);
  played_.push_back(std::move(entry));
  changed_.notify_all();
  return {};
}

std::expected<void, AudioError> FakeAudioSystem::set_default_output_muted(bool muted) {
  std::lock_guard lock(mutex_);
  // Repeated calls with the same value are recorded too: muting twice leaves two entries, while
  // muted_ holds just the latest state.
  mute_calls_.push_back(muted);
  muted_ = muted;
  return {};
}

std::expected<bool, AudioError> FakeAudioSystem::default_output_muted() {
  std::lock_guard lock(mutex_);
  return muted_;
}

}  // namespace orvalo::platform
