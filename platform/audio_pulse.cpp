#include "platform/audio_pulse.h"
#include "platform/pulse_properties.h"
#include "platform/sound_file.h"

#include <pulse/pulseaudio.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace orvalo::platform {

namespace {

AudioError unavailable(std::string message) { return AudioError{AudioError::Kind::Unavailable, std::move(message)}; }
AudioError stream_failed(std::string message) { return AudioError{AudioError::Kind::StreamFailed, std::move(message)}; }

SampleFormat from_pulse(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_U8: return SampleFormat::U8;
    case PA_SAMPLE_S16LE: return SampleFormat::I16;
    case PA_SAMPLE_S32LE: return SampleFormat::I32;
    case PA_SAMPLE_FLOAT32LE: return SampleFormat::F32;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24_32LE: return SampleFormat::I24;
    default: return SampleFormat::Other;
  }
}

std::optional<pa_sample_format_t> to_pulse(SampleFormat f) {
  switch (f) {
    case SampleFormat::U8: return PA_SAMPLE_U8;
    case SampleFormat::I16: return PA_SAMPLE_S16LE;
    case SampleFormat::I32: return PA_SAMPLE_S32LE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32LE;
    default: return std::nullopt;  // I8 has no PulseAudio equivalent; U16/I24/F64 are not delivered
  }
}

StreamConfig config_of(const pa_sample_spec& spec) {
  return StreamConfig{from_pulse(spec.format), spec.channels, spec.rate};
}

StreamConfigRange range_of(const pa_sample_spec& spec) {
  return StreamConfigRange{from_pulse(spec.format), spec.channels, spec.rate, spec.rate};
}

// The main-loop lock as an RAII guard.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// A deadline for waits on the main loop: a time event that marks it passed and wakes every
// waiter. Made and freed with the loop lock held.
class LoopDeadline {
 public:
  LoopDeadline(pa_threaded_mainloop* loop, pa_context* context, std::chrono::milliseconds limit)
      : loop_(loop), api_(pa_threaded_mainloop_get_api(loop)) {
    const auto usec = static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(limit).count());
    event_ = pa_context_rttime_new(context, pa_rtclock_now() + usec, &LoopDeadline::expire, this);
    if (!event_) passed_ = true;  // no timer, no wait
  }
  ~LoopDeadline() {
    if (event_) api_->time_free(event_);
  }
  LoopDeadline(const LoopDeadline&) = delete;
  LoopDeadline& operator=(const LoopDeadline&) = delete;

  // Waits (loop lock held) until `done` holds, or the deadline has passed: false then.
  template <typename Done>
  bool wait(Done done) {
    while (!done()) {
      if (passed_) return false;
      pa_threaded_mainloop_wait(loop_);
    }
    return true;
  }

 private:
  static void expire(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* deadline = static_cast<LoopDeadline*>(self);
    deadline->passed_ = true;
    pa_threaded_mainloop_signal(deadline->loop_, 0);
  }

  pa_threaded_mainloop* loop_;
  pa_mainloop_api* api_;
  pa_time_event* event_ = nullptr;
  bool passed_ = false;
};

std::string seconds_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

struct ServerDefaults {
  std::string source;
  std::string sink;
};

// Uncorks `stream` and waits for the server's answer, at most `limit`; takes the loop lock.
std::expected<void, AudioError> uncork(pa_threaded_mainloop* loop, pa_stream* stream, std::chrono::milliseconds limit) {
  LoopLock lock(loop);
  if (pa_stream_get_state(stream) != PA_STREAM_READY) return std::unexpected(stream_failed("the stream is not ready"));
  struct Done {
    pa_threaded_mainloop* loop;
    bool done = false;
    bool ok = false;
  } done{loop};
  pa_operation* op = pa_stream_cork(
      stream, 0,
      [](pa_stream*, int success, void* user) {
        auto* d = static_cast<Done*>(user);
        d->done = true;
        d->ok = success != 0;
        pa_threaded_mainloop_signal(d->loop, 0);
      },
      &done);
  if (!op) return std::unexpected(stream_failed("failed to start the stream"));
  LoopDeadline deadline(loop, pa_stream_get_context(stream), limit);
  const bool answered = deadline.wait([&] { return done.done || pa_stream_get_state(stream) != PA_STREAM_READY; });
  if (!answered) pa_operation_cancel(op);
  pa_operation_unref(op);
  if (!answered)
    return std::unexpected(stream_failed("failed to start the stream: the sound server did not answer within " +
                                         seconds_text(limit)));
  if (!done.ok) return std::unexpected(stream_failed("failed to start the stream"));
  return {};
}

// Reports a stream that failed or ended as a lost device, once.
void report_lost(pa_stream* s, const ErrorCallback& on_error, bool& reported) {
  const auto state = pa_stream_get_state(s);
  if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !reported) {
    reported = true;
    if (on_error) {
      on_error(StreamError{true, std::string("The device is no longer available: ") +
                                     pa_strerror(pa_context_errno(pa_stream_get_context(s)))});
    }
  }
}

// One playback stream. Its write callback pulls one device buffer from the caller's callback on
// the main-loop thread with the loop lock held; the destructor takes the lock, so no callback
// runs while it tears the stream down.
class PulseOutputStream final : public AudioOutputStream {
 public:
  PulseOutputStream(pa_threaded_mainloop* loop, pa_stream* stream, StreamConfig config, OutputCallback on_data,
                    ErrorCallback on_error, std::chrono::milliseconds answer_wait)
      : loop_(loop),
        stream_(stream),
        config_(config),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)),
        answer_wait_(answer_wait) {}

  ~PulseOutputStream() override {
    LoopLock lock(loop_);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  // Called with the loop lock held, once the stream is ready. The server's first request may
  // have come before the callback was set: it is answered here.
  void attach() {
    pa_stream_set_write_callback(stream_, &PulseOutputStream::on_write, this);
    pa_stream_set_state_callback(stream_, &PulseOutputStream::on_state, this);
    const std::size_t writable = pa_stream_writable_size(stream_);
    if (writable > 0 && writable != static_cast<std::size_t>(-1)) on_write(stream_, writable, this);
  }

  std::expected<void, AudioError> play() override { return uncork(loop_, stream_, answer_wait_); }

  StreamConfig config() const override { return config_; }

 private:
  static void on_write(pa_stream* s, size_t requested, void* user) {
    auto* self = static_cast<PulseOutputStream*>(user);
    const std::size_t frame = sample_format_bytes(self->config_.format) * self->config_.channels;
    if (frame == 0) return;
    std::size_t bytes = requested - requested % frame;
    while (bytes > 0) {
      void* data = nullptr;
      std::size_t size = bytes;
      if (pa_stream_begin_write(s, &data, &size) < 0 || !data) return;
      size -= size % frame;
      if (size == 0) {
        pa_stream_cancel_write(s);
        return;
      }
      OutputBlock block{self->config_.format, self->config_.channels, data,
                        size / sample_format_bytes(self->config_.format)};
      if (self->on_data_) self->on_data_(block);
      else std::memset(data, 0, size);
      if (pa_stream_write(s, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      bytes -= std::min(bytes, size);
    }
  }

  static void on_state(pa_stream* s, void* user) {
    auto* self = static_cast<PulseOutputStream*>(user);
    report_lost(s, self->on_error_, self->reported_);
  }

  pa_threaded_mainloop* loop_;
  pa_stream* stream_;
  StreamConfig config_;
  OutputCallback on_data_;
  ErrorCallback on_error_;
  std::chrono::milliseconds answer_wait_;
  bool reported_ = false;
};

class PulseAudioSystem;

// One record stream. Its callbacks run on the main-loop thread with the loop lock held; the
// destructor takes the lock, so no callback runs while it tears the stream down.
class PulseInputStream final : public AudioInputStream {
 public:
  PulseInputStream(pa_threaded_mainloop* loop, pa_stream* stream, StreamConfig config, InputCallback on_data,
                   ErrorCallback on_error, std::chrono::milliseconds answer_wait)
      : loop_(loop),
        stream_(stream),
        config_(config),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)),
        answer_wait_(answer_wait) {}

  ~PulseInputStream() override {
    LoopLock lock(loop_);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  // Called with the loop lock held, once the stream is ready.
  void attach() {
    pa_stream_set_read_callback(stream_, &PulseInputStream::on_read, this);
    pa_stream_set_state_callback(stream_, &PulseInputStream::on_state, this);
  }

  std::expected<void, AudioError> play() override { return uncork(loop_, stream_, answer_wait_); }

  StreamConfig config() const override { return config_; }

 private:
  static void on_read(pa_stream* s, size_t, void* user) {
    auto* self = static_cast<PulseInputStream*>(user);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &data, &bytes) < 0) return;
      if (bytes == 0) return;
      if (data && self->on_data_) {
        const std::size_t width = sample_format_bytes(self->config_.format);
        InputBlock block{self->config_.format, self->config_.channels, data, width ? bytes / width : 0};
        self->on_data_(block);
      }
      pa_stream_drop(s);
    }
  }

  static void on_state(pa_stream* s, void* user) {
    auto* self = static_cast<PulseInputStream*>(user);
    report_lost(s, self->on_error_, self->reported_);
  }

  pa_threaded_mainloop* loop_;
  pa_stream* stream_;
  StreamConfig config_;
  InputCallback on_data_;
  ErrorCallback on_error_;
  std::chrono::milliseconds answer_wait_;
  bool reported_ = false;
};

class PulseAudioSystem final : public AudioSystem {
 public:
  explicit PulseAudioSystem(std::chrono::milliseconds answer_wait) : answer_wait_(answer_wait) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_) {
      pa_threaded_mainloop_set_name(loop_, "orvalo-pulse");
      if (pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
      }
    }
  }

  ~PulseAudioSystem() override {
    if (!loop_) return;
    {
      LoopLock lock(loop_);
      drop_context_locked();
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  std::expected<std::vector<AudioDeviceInfo>, AudioError> list_devices() override { return devices(false); }

  std::expected<std::string, AudioError> default_input_id() override {
    auto defaults = server_defaults();
    if (!defaults) return std::unexpected(defaults.error());
    if (defaults->source.empty()) return std::unexpected(AudioError{AudioError::Kind::DeviceNotFound, "no default input device"});
    return defaults->source;
  }

  std::expected<std::string, AudioError> default_output_id() override {
    auto defaults = server_defaults();
    if (!defaults) return std::unexpected(defaults.error());
    if (defaults->sink.empty()) return std::unexpected(AudioError{AudioError::Kind::DeviceNotFound, "no default output device"});
    return defaults->sink;
  }

  std::expected<std::string, AudioError> device_name(const std::string& id) override {
    auto device = find(id);
    if (!device) return std::unexpected(device.error());
    if (!device->name) return std::unexpected(unavailable("the device name cannot be read"));
    return *device->name;
  }

  std::expected<std::vector<StreamConfigRange>, AudioError> supported_input_configs(const std::string& id) override {
    auto device = find(id);
    if (!device) return std::unexpected(device.error());
    return device->input_configs;
  }

  std::expected<StreamConfig, AudioError> default_input_config(const std::string& id) override {
    auto device = find(id);
    if (!device) return std::unexpected(device.error());
    if (!device->default_input) return std::unexpected(unavailable("the device has no input"));
    return *device->default_input;
  }

  std::expected<std::unique_ptr<AudioInputStream>, AudioError> open_input(
      const std::string& id, const StreamConfig& config, InputCallback on_data, ErrorCallback on_error) override {
    return open_record(id, config, std::move(on_data), std::move(on_error), "Orvalo microphone");
  }

  std::expected<std::unique_ptr<AudioInputStream>, AudioError> open_system_output_capture(
      InputCallback on_data, ErrorCallback on_error) override {
    auto monitor = default_sink_monitor();
    if (!monitor) return std::unexpected(monitor.error());
    StreamConfig config = config_of(monitor->spec);
    if (!to_pulse(config.format)) config.format = SampleFormat::F32;
    return open_record(monitor->source, config, std::move(on_data), std::move(on_error), "Orvalo system audio");
  }

  bool system_output_capturable() override { return default_sink_monitor().has_value(); }

  std::expected<std::vector<StreamConfigRange>, AudioError> supported_output_configs(const std::string& id) override {
    auto device = find(id);
    if (!device) return std::unexpected(device.error());
    if (!device->default_output) return device->output_configs;
    // The sink's own format first, then the others the server converts from, at its rate and
    // channel count.
    std::vector<StreamConfigRange> configs;
    const StreamConfig native = *device->default_output;
    if (to_pulse(native.format)) configs.push_back({native.format, native.channels, native.sample_rate, native.sample_rate});
    for (auto format : {SampleFormat::F32, SampleFormat::I32, SampleFormat::I16, SampleFormat::U8}) {
      if (format != native.format) configs.push_back({format, native.channels, native.sample_rate, native.sample_rate});
    }
    return configs;
  }

  std::expected<StreamConfig, AudioError> default_output_config(const std::string& id) override {
    auto device = find(id);
    if (!device) return std::unexpected(device.error());
    if (!device->default_output) return std::unexpected(unavailable("the device has no output"));
    return *device->default_output;
  }

  std::expected<std::unique_ptr<AudioOutputStream>, AudioError> open_output(const std::string& id,
                                                                            const StreamConfig& config,
                                                                            BufferFrames buffer,
                                                                            OutputCallback on_data,
                                                                            ErrorCallback on_error) override {
    auto format = to_pulse(config.format);
    if (!format) {
      return std::unexpected(AudioError{AudioError::Kind::UnsupportedFormat,
                                        std::string("unsupported sample format ") +
                                            std::string(sample_format_name(config.format))});
    }
    if (config.channels == 0 || config.channels > PA_CHANNELS_MAX || config.sample_rate == 0) {
      return std::unexpected(stream_failed("invalid stream configuration"));
    }
    if (!loop_) return std::unexpected(unavailable("the sound server main loop could not start"));
    LoopLock lock(loop_);
    if (auto ok = connect_locked(); !ok) return std::unexpected(ok.error());
    pa_sample_spec spec{*format, config.sample_rate, static_cast<uint8_t>(config.channels)};
    pa_stream* stream = new_pulse_stream(context_, "Orvalo speech", &spec, kPulseRoleSpeech);
    if (!stream) return std::unexpected(stream_failed(pa_strerror(pa_context_errno(context_))));
    pa_stream_set_state_callback(stream, [](pa_stream*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); }, loop_);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = buffer ? static_cast<uint32_t>(*buffer * pa_frame_size(&spec)) : static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_playback(stream, id.c_str(), &attr, flags, nullptr, nullptr) < 0) {
      const std::string message = pa_strerror(pa_context_errno(context_));
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_unref(stream);
      return std::unexpected(stream_failed(message));
    }
    if (auto ok = wait_ready_locked(stream); !ok) {
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      return std::unexpected(ok.error());
    }
    auto result = std::make_unique<PulseOutputStream>(loop_, stream, config, std::move(on_data), std::move(on_error),
                                                      answer_wait_);
    result->attach();
    return result;
  }

  std::expected<void, AudioError> play_file(const std::string& output_id, const std::filesystem::path& path,
                                            float volume) override {
    auto sound = read_sound_file(path);
    if (!sound) return std::unexpected(sound.error());
    if (sound->channels > static_cast<int>(PA_CHANNELS_MAX))
      return std::unexpected(AudioError{AudioError::Kind::FileFailed, "unsupported sound file layout"});
    struct {
      int channels, samplerate;
    } info{sound->channels, sound->sample_rate};
    std::vector<float> samples = std::move(sound->samples);
    for (float& s : samples) s = std::clamp(s * volume, -1.0f, 1.0f);

    if (!loop_) return std::unexpected(unavailable("the sound server main loop could not start"));
    LoopLock lock(loop_);
    if (auto ok = connect_locked(); !ok) return std::unexpected(ok.error());
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(info.samplerate), static_cast<uint8_t>(info.channels)};
    pa_stream* stream = new_pulse_stream(context_, "Orvalo feedback sound", &spec, kPulseRoleFeedback);
    if (!stream) return std::unexpected(stream_failed(pa_strerror(pa_context_errno(context_))));
    struct Guard {
      pa_stream* s;
      ~Guard() {
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_set_write_callback(s, nullptr, nullptr);
        pa_stream_disconnect(s);
        pa_stream_unref(s);
      }
    } guard{stream};
    pa_stream_set_state_callback(stream, [](pa_stream*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); }, loop_);
    pa_stream_set_write_callback(stream, [](pa_stream*, size_t, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); }, loop_);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_playback(stream, output_id.empty() ? nullptr : output_id.c_str(), nullptr, flags, nullptr,
                                   nullptr) < 0) {
      return std::unexpected(stream_failed(pa_strerror(pa_context_errno(context_))));
    }
    if (auto ok = wait_ready_locked(stream); !ok) return std::unexpected(ok.error());
    // The sound plays in real time: the server takes all of it within its length, and drains it
    // within its length again, each with the answer wait on top.
    const auto length = std::chrono::milliseconds(
        static_cast<std::int64_t>(samples.size()) * 1000 /
        (static_cast<std::int64_t>(info.samplerate) * std::max(info.channels, 1)));
    const auto* bytes = reinterpret_cast<const unsigned char*>(samples.data());
    std::size_t remaining = samples.size() * sizeof(float);
    const std::size_t frame = sizeof(float) * static_cast<std::size_t>(info.channels);
    {
      LoopDeadline deadline(loop_, context_, length + answer_wait_);
      while (remaining > 0) {
        if (pa_stream_get_state(stream) != PA_STREAM_READY) return std::unexpected(stream_failed("the output stream failed"));
        const std::size_t writable = pa_stream_writable_size(stream);
        if (writable == static_cast<std::size_t>(-1)) return std::unexpected(stream_failed("the output stream failed"));
        std::size_t chunk = std::min(writable, remaining);
        if (chunk < remaining) chunk -= chunk % frame;
        if (chunk == 0) {
          const bool room = deadline.wait([&] {
            return pa_stream_get_state(stream) != PA_STREAM_READY ||
                   pa_stream_writable_size(stream) >= std::min(frame, remaining);
          });
          if (!room)
            return std::unexpected(stream_failed("the sound server did not take the sound within " +
                                                 seconds_text(length + answer_wait_)));
          continue;
        }
        if (pa_stream_write(stream, bytes, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
          return std::unexpected(stream_failed(pa_strerror(pa_context_errno(context_))));
        }
        bytes += chunk;
        remaining -= chunk;
      }
    }
    struct Drain {
      pa_threaded_mainloop* loop;
      bool done = false;
    } drain{loop_};
    pa_operation* op = pa_stream_drain(
        stream,
        [](pa_stream*, int, void* user) {
          auto* d = static_cast<Drain*>(user);
          d->done = true;
          pa_threaded_mainloop_signal(d->loop, 0);
        },
        &drain);
    if (!op) return std::unexpected(stream_failed(pa_strerror(pa_context_errno(context_))));
    LoopDeadline deadline(loop_, context_, length + answer_wait_);
    const bool drained = deadline.wait([&] { return drain.done || pa_stream_get_state(stream) != PA_STREAM_READY; });
    if (!drained) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!drained)
      return std::unexpected(stream_failed("the sound server did not play the sound within " +
                                           seconds_text(length + answer_wait_)));
    if (!drain.done) return std::unexpected(stream_failed("the output stream failed while playing"));
    return {};
  }

  std::expected<void, AudioError> set_default_output_muted(bool muted) override {
    if (!loop_) return std::unexpected(unavailable("the sound server main loop could not start"));
    LoopLock lock(loop_);
    if (auto ok = connect_locked(); !ok) return std::unexpected(ok.error());
    struct Done {
      pa_threaded_mainloop* loop;
      bool ok = false;
    } done{loop_};
    pa_operation* op = pa_context_set_sink_mute_by_name(
        context_, "@DEFAULT_SINK@", muted ? 1 : 0,
        [](pa_context*, int success, void* user) {
          auto* d = static_cast<Done*>(user);
          d->ok = success != 0;
          pa_threaded_mainloop_signal(d->loop, 0);
        },
        &done);
    if (auto ok = wait_locked(op); !ok) return std::unexpected(ok.error());
    if (!done.ok) return std::unexpected(unavailable(pa_strerror(pa_context_errno(context_))));
    return {};
  }

  std::expected<bool, AudioError> default_output_muted() override {
    if (!loop_) return std::unexpected(unavailable("the sound server main loop could not start"));
    LoopLock lock(loop_);
    if (auto ok = connect_locked(); !ok) return std::unexpected(ok.error());
    struct Query {
      pa_threaded_mainloop* loop;
      std::optional<bool> muted;
    } q{loop_, std::nullopt};
    pa_operation* op = pa_context_get_sink_info_by_name(
        context_, "@DEFAULT_SINK@",
        [](pa_context*, const pa_sink_info* info, int eol, void* user) {
          auto* q = static_cast<Query*>(user);
          if (eol == 0 && info) q->muted = info->mute != 0;
          pa_threaded_mainloop_signal(q->loop, 0);
        },
        &q);
    if (auto ok = wait_locked(op); !ok) return std::unexpected(ok.error());
    if (!q.muted) return std::unexpected(AudioError{AudioError::Kind::DeviceNotFound, "no default output device"});
    return *q.muted;
  }

 private:
  // The monitor source of the default sink and the sink's sample format.
  struct SinkMonitor {
    std::string source;
    pa_sample_spec spec{};
  };
  std::expected<SinkMonitor, AudioError> default_sink_monitor() {
    auto sink = default_output_id();
    if (!sink) return std::unexpected(sink.error());
    SinkMonitor monitor;
    {
      if (!loop_) return std::unexpected(unavailable("the sound server main loop could not start"));
      LoopLock lock(loop_);
      if (auto ok = connect_locked(); !ok) return std::unexpected(ok.error());
      struct Query {
        SinkMonitor* out;
        pa_threaded_mainloop* loop;
      } q{&monitor, loop_};
      pa_operation* op = pa_context_get_sink_info_by_name(
          context_, sink->c_str(),
          [](pa_context*, const pa_sink_info* info, int eol, void* user) {
            auto* q = static_cast<Query*>(user);
            if (eol == 0 && info) {
              if (info->monitor_source_name) q->out->source = info->monitor_source_name;
              q->out->spec = info->sample_spec;
            }
            pa_threaded_mainloop_signal(q->loop, 0);
          },
          &q);
      if (auto ok = wait_locked(op); !ok) return std::unexpected(ok.error());
    }
    if (monitor.source.empty())
      return std::unexpected(AudioError{AudioError::Kind::DeviceNotFound, "the default output has no monitor"});
    return monitor;
  }

  std::expected<ServerDefaults, AudioError> server_defaults() {
    if (!loop_) return std::unexpected(unavailable("the sound server main loop could not start"));
    LoopLock lock(loop_);
    if (auto ok = connect_locked(); !ok) return std::unexpected(ok.error());
    struct Query {
      ServerDefaults* out;
      pa_threaded_mainloop* loop;
    } q;
    ServerDefaults defaults;
    q.out = &defaults;
    q.loop = loop_;
    pa_operation* op = pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* user) {
          auto* q = static_cast<Query*>(user);
          if (info) {
            if (info->default_source_name) q->out->source = info->default_source_name;
            if (info->default_sink_name) q->out->sink = info->default_sink_name;
          }
          pa_threaded_mainloop_signal(q->loop, 0);
        },
        &q);
    if (auto ok = wait_locked(op); !ok) return std::unexpected(ok.error());
    return defaults;
  }

  // The server's sources and sinks; the monitors of sinks only when `with_monitors` is set. The
  // list the user chooses from leaves them out (a monitor is no microphone), but a device that
  // is asked for by its id is found among all of them: the default source may well be a monitor
  // (a machine without a microphone has nothing else), and it is opened like any source.
  std::expected<std::vector<AudioDeviceInfo>, AudioError> devices(bool with_monitors) {
    if (!loop_) return std::unexpected(unavailable("the sound server main loop could not start"));
    LoopLock lock(loop_);
    if (auto ok = connect_locked(); !ok) return std::unexpected(ok.error());
    std::vector<AudioDeviceInfo> devices;
    struct Sources {
      std::vector<AudioDeviceInfo>* out;
      pa_threaded_mainloop* loop;
      bool with_monitors;
    } sources{&devices, loop_, with_monitors};
    pa_operation* op = pa_context_get_source_info_list(
        context_,
        [](pa_context*, const pa_source_info* info, int eol, void* user) {
          auto* s = static_cast<Sources*>(user);
          if (eol != 0 || !info) {
            pa_threaded_mainloop_signal(s->loop, 0);
            return;
          }
          if (info->monitor_of_sink != PA_INVALID_INDEX && !s->with_monitors) return;
          AudioDeviceInfo d;
          d.id = info->name ? info->name : "";
          if (info->description) d.name = info->description;
          d.input_configs.push_back(range_of(info->sample_spec));
          d.default_input = config_of(info->sample_spec);
          s->out->push_back(std::move(d));
        },
        &sources);
    if (auto ok = wait_locked(op); !ok) return std::unexpected(ok.error());
    op = pa_context_get_sink_info_list(
        context_,
        [](pa_context*, const pa_sink_info* info, int eol, void* user) {
          auto* s = static_cast<Sources*>(user);
          if (eol != 0 || !info) {
            pa_threaded_mainloop_signal(s->loop, 0);
            return;
          }
          AudioDeviceInfo d;
          d.id = info->name ? info->name : "";
          if (info->description) d.name = info->description;
          d.output_configs.push_back(range_of(info->sample_spec));
          d.default_output = config_of(info->sample_spec);
          s->out->push_back(std::move(d));
        },
        &sources);
    if (auto ok = wait_locked(op); !ok) return std::unexpected(ok.error());
    return devices;
  }

  std::expected<AudioDeviceInfo, AudioError> find(const std::string& id) {
    auto devices = this->devices(true);
    if (!devices) return std::unexpected(devices.error());
    for (auto& d : *devices) {
      if (d.id == id) return std::move(d);
    }
    return std::unexpected(AudioError{AudioError::Kind::DeviceNotFound, "device not found: " + id});
  }

  std::expected<std::unique_ptr<AudioInputStream>, AudioError> open_record(const std::string& source,
                                                                           const StreamConfig& config,
                                                                           InputCallback on_data,
                                                                           ErrorCallback on_error,
                                                                           const char* stream_name) {
    auto format = to_pulse(config.format);
    if (!format) {
      return std::unexpected(AudioError{AudioError::Kind::UnsupportedFormat,
                                        std::string("unsupported sample format ") +
                                            std::string(sample_format_name(config.format))});
    }
    if (config.channels == 0 || config.channels > PA_CHANNELS_MAX || config.sample_rate == 0) {
      return std::unexpected(stream_failed("invalid stream configuration"));
    }
    if (!loop_) return std::unexpected(unavailable("the sound server main loop could not start"));
    LoopLock lock(loop_);
    if (auto ok = connect_locked(); !ok) return std::unexpected(ok.error());
    pa_sample_spec spec{*format, config.sample_rate, static_cast<uint8_t>(config.channels)};
    pa_stream* stream = new_pulse_stream(context_, stream_name, &spec, kPulseRoleRecording);
    if (!stream) return std::unexpected(stream_failed(pa_strerror(pa_context_errno(context_))));
    pa_stream_set_state_callback(stream, [](pa_stream*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); }, loop_);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &spec));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream, source.c_str(), &attr, flags) < 0) {
      const std::string message = pa_strerror(pa_context_errno(context_));
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_unref(stream);
      return std::unexpected(stream_failed(message));
    }
    if (auto ok = wait_ready_locked(stream); !ok) {
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      return std::unexpected(ok.error());
    }
    auto result = std::make_unique<PulseInputStream>(loop_, stream, config, std::move(on_data), std::move(on_error),
                                                     answer_wait_);
    result->attach();
    return result;
  }

  // Waits, at most the answer wait, for `stream` to be ready, with the loop lock held.
  std::expected<void, AudioError> wait_ready_locked(pa_stream* stream) {
    LoopDeadline deadline(loop_, context_, answer_wait_);
    const bool settled = deadline.wait([&] {
      const auto state = pa_stream_get_state(stream);
      return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
    });
    if (!settled)
      return std::unexpected(stream_failed("the sound server did not open the stream within " + seconds_text(answer_wait_)));
    if (pa_stream_get_state(stream) == PA_STREAM_READY) return {};
    return std::unexpected(stream_failed(pa_strerror(pa_context_errno(context_))));
  }

  // Waits, at most the answer wait, for `op` (nullptr counts as failed) with the loop lock held.
  std::expected<void, AudioError> wait_locked(pa_operation* op) {
    if (!op) return std::unexpected(unavailable(pa_strerror(pa_context_errno(context_))));
    LoopDeadline deadline(loop_, context_, answer_wait_);
    const bool settled = deadline.wait([&] {
      return pa_operation_get_state(op) != PA_OPERATION_RUNNING || pa_context_get_state(context_) != PA_CONTEXT_READY;
    });
    if (settled && pa_operation_get_state(op) != PA_OPERATION_RUNNING) {
      pa_operation_unref(op);
      return {};
    }
    pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!settled) return std::unexpected(unavailable("the sound server did not answer within " + seconds_text(answer_wait_)));
    return std::unexpected(unavailable("the connection to the sound server was lost"));
  }

  void drop_context_locked() {
    if (!context_) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  // Connects (or reconnects after a failure) with the loop lock held.
  std::expected<void, AudioError> connect_locked() {
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return {};
    drop_context_locked();
    context_ = new_pulse_context(pa_threaded_mainloop_get_api(loop_));
    if (!context_) return std::unexpected(unavailable("failed to create a sound server context"));
    pa_context_set_state_callback(
        context_, [](pa_context*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); },
        loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      const std::string message = pa_strerror(pa_context_errno(context_));
      drop_context_locked();
      return std::unexpected(unavailable("failed to connect to the sound server: " + message));
    }
    // A server that accepts the connection and never answers (or a socket no one serves) must
    // not hold every audio call behind the loop lock.
    bool settled = false;
    {
      LoopDeadline deadline(loop_, context_, answer_wait_);
      settled = deadline.wait([&] {
        const auto state = pa_context_get_state(context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
      });
    }
    if (settled && pa_context_get_state(context_) == PA_CONTEXT_READY) return {};
    const std::string message = settled ? pa_strerror(pa_context_errno(context_))
                                        : "no answer within " + seconds_text(answer_wait_);
    drop_context_locked();
    return std::unexpected(unavailable("failed to connect to the sound server: " + message));
  }

  std::chrono::milliseconds answer_wait_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace

std::shared_ptr<AudioSystem> make_pulse_audio_system(std::chrono::milliseconds answer_wait) {
  return std::make_shared<PulseAudioSystem>(answer_wait);
}

}  // namespace orvalo::platform
