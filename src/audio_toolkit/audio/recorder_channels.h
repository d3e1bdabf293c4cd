// The channels between the recorder's owner, the audio thread and the worker: unbounded queues
// whose sends fail once the receiving side is closed (closing drops everything still queued, so a
// queued stop request is answered with an error by its broken promise).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio_toolkit/audio/recorder.h"

namespace orvalo::audio_toolkit::audio {

template <typename T>
class Channel {
 public:
  enum class Recv { Value, Timeout, Closed };

  // False when the receiver is closed (the value is dropped).
  bool send(T value) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(value));
    ready_.notify_one();
    return true;
  }

  // Waits up to `timeout` for a value; a wake() ends the wait early (as a timeout).
  Recv recv_for(std::chrono::milliseconds timeout, T& out) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return !queue_.empty() || closed_ || woken_; });
    woken_ = false;
    if (!queue_.empty()) {
      out = std::move(queue_.front());
      queue_.pop_front();
      return Recv::Value;
    }
    return closed_ ? Recv::Closed : Recv::Timeout;
  }

  // Ends the receiver's current (or next) wait without a value, so that it looks at something
  // else it watches (the worker's commands) at once.
  void wake() {
    std::lock_guard lock(mutex_);
    woken_ = true;
    ready_.notify_one();
  }

  // Takes a value without waiting.
  std::optional<T> try_recv() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    return value;
  }

  // Closes the channel: later sends fail, queued values are dropped.
  void close() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      dropped.swap(queue_);
      ready_.notify_all();
    }
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  bool closed_ = false;
  bool woken_ = false;
};

struct StartCommand {};
struct StopCommand {
  std::promise<RecordingResult> reply;
  bool post_roll = true;
};
struct ShutdownCommand {};
using RecorderCommand = std::variant<StartCommand, StopCommand, ShutdownCommand>;

// What the owner sees of one worker's life: setting up, then playing, then ended (from any
// earlier step when the set-up failed, with `failure` saying why).
struct AudioRecorder::Channels {
  Channel<RecorderCommand> commands;
  Channel<std::vector<float>> samples;
  std::mutex phase_mutex;
  std::condition_variable phase_changed;
  bool playing = false;   // the stream was started (under phase_mutex)
  bool ended = false;     // the worker has returned (under phase_mutex)
  std::string failure;    // why the set-up failed; empty otherwise (under phase_mutex)
  std::atomic<bool> lost{false};  // the stream reported its device gone: no audio will come

  void set_playing() {
    std::lock_guard lock(phase_mutex);
    playing = true;
    phase_changed.notify_all();
  }
  void set_ended(std::string why) {
    std::lock_guard lock(phase_mutex);
    ended = true;
    if (!playing) failure = std::move(why);
    phase_changed.notify_all();
  }
};

// The consumer loop: runs on the worker until Shutdown or a closed sample channel.
struct ConsumerInputs {
  std::uint32_t capture_rate = 16000;
  std::shared_ptr<SharedDetector> detector;
  std::shared_ptr<LevelCallback> level_callback;
  std::shared_ptr<SpeechEndSlot> speech_end;
  AudioRecorder::Channels* channels = nullptr;
};
void run_consumer_loop(const ConsumerInputs& inputs);

}  // namespace orvalo::audio_toolkit::audio
