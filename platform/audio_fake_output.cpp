// The output half of FakeAudioSystem: playback streams pulled on a virtual clock, in real time or
// never, keeping every byte their callback wrote.
#include <algorithm>
#include <thread>

#include "platform/audio_fake.h"

namespace orvalo::platform {

struct FakeAudioSystem::OutputState {
  std::string id;
  StreamConfig config;
  BufferFrames buffer;
  OutputCallback on_data;
  ErrorCallback on_error;
  std::mutex callback_mutex;          // held while a callback runs and while the stream is destroyed
  bool playing = false;               // under the fake's mutex_
  bool open = true;                   // under the fake's mutex_
  bool lost = false;                  // under the fake's mutex_
  std::vector<unsigned char> written; // under the fake's mutex_
};

namespace {

AudioError not_found(const std::string& id) {
  return AudioError{AudioError::Kind::DeviceNotFound, "device not found: " + id};
}

// The frames of one buffer when the stream asked for the layer's default.
constexpr std::uint32_t kDefaultBufferFrames = 480;

class FakeOutputStream final : public AudioOutputStream {
 public:
  FakeOutputStream(FakeAudioSystem& owner, std::shared_ptr<FakeAudioSystem::OutputState> state, std::mutex& mutex,
                   std::condition_variable& changed, FakeAudioSystem::OutputClock clock)
      : owner_(owner), state_(std::move(state)), mutex_(mutex), changed_(changed) {
    if (clock == FakeAudioSystem::OutputClock::RealTime) clock_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }

  ~FakeOutputStream() override {
    if (clock_.joinable()) {
      clock_.request_stop();
      {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
      }
      clock_.join();
    }
    std::lock_guard callbacks(state_->callback_mutex);
    std::lock_guard lock(mutex_);
    state_->open = false;
    state_->playing = false;
    changed_.notify_all();
  }

  std::expected<void, AudioError> play() override {
    std::lock_guard lock(mutex_);
    if (state_->lost) return std::unexpected(AudioError{AudioError::Kind::StreamFailed, "device lost"});
    state_->playing = true;
    changed_.notify_all();
    return {};
  }

  StreamConfig config() const override { return state_->config; }

 private:
  // One buffer per buffer duration, on the stream's own thread, while it plays.
  void run(std::stop_token stop) {
    const std::uint32_t frames = state_->buffer.value_or(kDefaultBufferFrames);
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(frames) / std::max<std::uint32_t>(state_->config.sample_rate, 1)));
    auto next = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop.stop_requested() || (state_->playing && !state_->lost); });
      }
      if (stop.stop_requested()) return;
      owner_.pull_output(state_->id, frames);
      next += period;
      std::unique_lock lock(mutex_);
      changed_.wait_until(lock, next, [&] { return stop.stop_requested(); });
    }
  }

  FakeAudioSystem& owner_;
  std::shared_ptr<FakeAudioSystem::OutputState> state_;
  std::mutex& mutex_;
  std::condition_variable& changed_;
  std::jthread clock_;
};

}  // namespace

void FakeAudioSystem::set_output_clock(OutputClock clock) {
  std::lock_guard lock(mutex_);
  output_clock_ = clock;
}

void FakeAudioSystem::refuse_output(OutputRefusal refuse) {
  std::lock_guard lock(mutex_);
  refuse_output_ = std::move(refuse);
}

std::vector<FakeAudioSystem::OutputAttempt> FakeAudioSystem::output_attempts() const {
  std::lock_guard lock(mutex_);
  return output_attempts_;
}

std::vector<std::shared_ptr<FakeAudioSystem::OutputState>> FakeAudioSystem::outputs_on(const std::string& id) const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<OutputState>> out;
  for (const auto& s : outputs_) {
    if (s->id == id && s->open) out.push_back(s);
  }
  return out;
}

int FakeAudioSystem::pull_output(const std::string& id, std::size_t frames) {
  int pulled = 0;
  std::vector<unsigned char> bytes;
  for (const auto& s : outputs_on(id)) {
    std::lock_guard callbacks(s->callback_mutex);
    {
      std::lock_guard lock(mutex_);
      if (!s->open || !s->playing || s->lost) continue;
    }
    const std::size_t samples = frames * s->config.channels;
    // A pattern the callback must overwrite, so a sample it skipped shows in the kept bytes.
    bytes.assign(samples * sample_format_bytes(s->config.format), 0xA5);
    OutputBlock block{s->config.format, s->config.channels, bytes.data(), samples};
    if (s->on_data) s->on_data(block);
    std::lock_guard lock(mutex_);
    s->written.insert(s->written.end(), bytes.begin(), bytes.end());
    changed_.notify_all();
    ++pulled;
  }
  return pulled;
}

std::vector<unsigned char> FakeAudioSystem::output_bytes(const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (auto it = outputs_.rbegin(); it != outputs_.rend(); ++it) {
    if ((*it)->id == id) return (*it)->written;
  }
  return {};
}

int FakeAudioSystem::open_outputs(const std::string& id) const { return static_cast<int>(outputs_on(id).size()); }

bool FakeAudioSystem::wait_for_output_bytes(const std::string& id, std::size_t bytes,
                                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    for (auto it = outputs_.rbegin(); it != outputs_.rend(); ++it) {
      if ((*it)->id == id) return (*it)->written.size() >= bytes;
    }
    return false;
  });
}

void FakeAudioSystem::lose_outputs(const std::vector<std::shared_ptr<OutputState>>& outputs) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& s : outputs) {
      s->lost = true;
      s->playing = false;
    }
    changed_.notify_all();
  }
  for (const auto& s : outputs) {
    std::lock_guard callbacks(s->callback_mutex);
    if (s->on_error) s->on_error(StreamError{true, "The device was disconnected"});
  }
}

void FakeAudioSystem::error_outputs(const std::string& id, const std::string& message) {
  for (const auto& s : outputs_on(id)) {
    std::lock_guard callbacks(s->callback_mutex);
    if (s->on_error) s->on_error(StreamError{false, message});
  }
}

std::expected<std::vector<StreamConfigRange>, AudioError> FakeAudioSystem::supported_output_configs(
    const std::string& id) {
  std::lock_guard lock(mutex_);
  if (fail_listing_) return std::unexpected(AudioError{AudioError::Kind::Unavailable, *fail_listing_});
  const auto* d = find_locked(id);
  if (!d) return std::unexpected(not_found(id));
  return d->output_configs;
}

std::expected<StreamConfig, AudioError> FakeAudioSystem::default_output_config(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (fail_listing_) return std::unexpected(AudioError{AudioError::Kind::Unavailable, *fail_listing_});
  const auto* d = find_locked(id);
  if (!d) return std::unexpected(not_found(id));
  if (!d->default_output) return std::unexpected(AudioError{AudioError::Kind::Unavailable, "the device has no default output configuration"});
  return *d->default_output;
}

std::expected<std::unique_ptr<AudioOutputStream>, AudioError> FakeAudioSystem::open_output(
    const std::string& id, const StreamConfig& config, BufferFrames buffer, OutputCallback on_data,
    ErrorCallback on_error) {
  std::lock_guard lock(mutex_);
  output_attempts_.push_back({id, config, buffer});
  const auto* d = find_locked(id);
  if (!d || d->output_configs.empty()) return std::unexpected(not_found(id));
  if (refuse_output_) {
    if (auto refused = refuse_output_(id, config, buffer))
      return std::unexpected(AudioError{AudioError::Kind::StreamFailed, *refused});
  }
  if (config.channels == 0 || config.sample_rate == 0)
    return std::unexpected(AudioError{AudioError::Kind::StreamFailed, "invalid stream configuration"});
  std::erase_if(outputs_, [](const auto& s) { return !s->open; });
  auto state = std::make_shared<OutputState>();
  state->id = id;
  state->config = config;
  state->buffer = buffer;
  state->on_data = std::move(on_data);
  state->on_error = std::move(on_error);
  outputs_.push_back(state);
  changed_.notify_all();
  return std::make_unique<FakeOutputStream>(*this, state, mutex_, changed_, output_clock_);
}

}  // namespace orvalo::platform
