// An in-process `AudioSystem` for tests. The test declares devices, then plays the part of the
// sound hardware: it pushes scripted blocks (any format, rate and channel count) into the open
// input streams on its own thread, injects stream errors and device loss, and reads back what was
// played and muted. Nothing touches a real device.
//
//   auto audio = std::make_shared<platform::FakeAudioSystem>();
//   audio->add_device(platform::FakeAudioSystem::input("mic", "USB Mic", {F32, 1, 16000}));
//   audio->set_default_input("mic");
//   ... code under test opens a stream on "mic" ...
//   audio->wait_for_playing_input("mic", 5s);
//   audio->push("mic", std::vector<float>(480, 0.1f));   // converted to the stream's format
//   audio->lose_device("mic");                            // error callback, nothing more delivered
//
// Output streams (open_output) are pulled on a virtual clock (the test calls pull_output), in
// real time (a thread of the fake pulls one buffer per buffer duration) or never; every byte a
// stream's callback wrote is kept for the test to read back. Any sample format can be declared
// and opened; refuse_output() makes chosen requests fail.
//
// All methods are safe from any thread. push() runs the stream callbacks on the calling thread.
// The fake must outlive the streams it opened.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <span>

#include "platform/audio.h"

namespace orvalo::platform {

class FakeAudioSystem final : public AudioSystem {
 public:
  // A device with one input configuration (native: min = max = rate) that is also its default.
  static AudioDeviceInfo input(std::string id, std::optional<std::string> name, StreamConfig native);
  // A device with one output configuration.
  static AudioDeviceInfo output(std::string id, std::optional<std::string> name, StreamConfig native);

  struct Played {
    std::string output_id;   // the device the sound went to (resolved default included)
    std::filesystem::path path;
    float volume = 1.0f;
  };

  FakeAudioSystem();
  ~FakeAudioSystem() override;

  // Device list management (in list order).
  void add_device(AudioDeviceInfo device);
  void remove_device(const std::string& id);
  void set_default_input(std::optional<std::string> id);
  void set_default_output(std::optional<std::string> id);
  // While set, list_devices() and the per-device queries fail with this message.
  void fail_listing(std::optional<std::string> message);
  // While set, open_input() fails with this message.
  void fail_open(std::optional<std::string> message);
  // While set, the stream's play() fails with this message.
  void fail_play(std::optional<std::string> message);
  // Whether the default output has a monitor to capture (default: yes). Without one,
  // system_output_capturable() is false and open_system_output_capture() fails.
  void set_output_monitor(bool present);
  // Called inside play_file (on the playing thread) before it returns, e.g. to block it.
  void set_play_hook(std::function<void(const Played&)> hook);

  // Pushes interleaved samples in [-1, 1] to every playing input stream on `id`, converted to the
  // stream's format. Returns the number of streams that received the block.
  int push(const std::string& id, std::span<const float> interleaved);
  // Pushes a raw block as it stands (its format need not match the stream's).
  int push_raw(const std::string& id, const InputBlock& block);
  // Pushes to playing system-output captures.
  int push_system_output(std::span<const float> interleaved);
  // Calls the error callback of every stream on `id`.
  void inject_error(const std::string& id, const std::string& message);
  // The device disappears: its streams get a device-lost error and deliver nothing more, and it
  // leaves the device list.
  void lose_device(const std::string& id);

  // Output streams.
  enum class OutputClock { Virtual, RealTime, Never };
  // How output streams opened from now on are pulled (Virtual at first).
  void set_output_clock(OutputClock clock);
  // While set, an open_output() for which `refuse` gives a text fails with that text.
  using OutputRefusal = std::function<std::optional<std::string>(const std::string& id, const StreamConfig& config,
                                                                 BufferFrames buffer)>;
  void refuse_output(OutputRefusal refuse);
  // Every open_output() call, refused ones included, in order.
  struct OutputAttempt {
    std::string id;
    StreamConfig config;
    BufferFrames buffer;
  };
  std::vector<OutputAttempt> output_attempts() const;
  // The virtual clock: every playing output stream on `id` fills one buffer of `frames` frames
  // on the calling thread. Returns the number of streams pulled.
  int pull_output(const std::string& id, std::size_t frames);
  // The bytes the newest output stream on `id` has written so far, in its sample format.
  std::vector<unsigned char> output_bytes(const std::string& id) const;
  // Those bytes as samples of type T (the caller picks T to match the stream's format).
  template <typename T>
  std::vector<T> output_samples(const std::string& id) const {
    const auto bytes = output_bytes(id);
    std::vector<T> out(bytes.size() / sizeof(T));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
  }
  // Number of open output streams on `id`.
  int open_outputs(const std::string& id) const;
  // Waits until the newest output stream on `id` has written at least `bytes` bytes.
  bool wait_for_output_bytes(const std::string& id, std::size_t bytes, std::chrono::milliseconds timeout) const;

  // The configuration of the newest open stream on `id`, if any.
  std::optional<StreamConfig> stream_config(const std::string& id) const;
  // Number of open (not yet destroyed) input streams on `id`.
  int open_inputs(const std::string& id) const;
  // Waits until a playing input stream exists on `id`; false on timeout.
  bool wait_for_playing_input(const std::string& id, std::chrono::milliseconds timeout) const;
  // Waits until no input stream is open on `id`; false on timeout.
  bool wait_for_no_input(const std::string& id, std::chrono::milliseconds timeout) const;

  std::vector<Played> played() const;
  // Waits until at least `count` sounds have been played; false on timeout.
  bool wait_for_played(std::size_t count, std::chrono::milliseconds timeout) const;
  // Every set_default_output_muted() call, in order.
  std::vector<bool> mute_calls() const;

  // AudioSystem
  std::expected<std::vector<AudioDeviceInfo>, AudioError> list_devices() override;
  std::expected<std::string, AudioError> default_input_id() override;
  std::expected<std::string, AudioError> default_output_id() override;
  std::expected<std::string, AudioError> device_name(const std::string& id) override;
  std::expected<std::vector<StreamConfigRange>, AudioError> supported_input_configs(const std::string& id) override;
  std::expected<StreamConfig, AudioError> default_input_config(const std::string& id) override;
  std::expected<std::unique_ptr<AudioInputStream>, AudioError> open_input(
      const std::string& id, const StreamConfig& config, InputCallback on_data, ErrorCallback on_error) override;
  std::expected<std::unique_ptr<AudioInputStream>, AudioError> open_system_output_capture(
      InputCallback on_data, ErrorCallback on_error) override;
  bool system_output_capturable() override;
  std::expected<void, AudioError> play_file(const std::string& output_id, const std::filesystem::path& path,
                                            float volume) override;
  std::expected<std::vector<StreamConfigRange>, AudioError> supported_output_configs(const std::string& id) override;
  std::expected<StreamConfig, AudioError> default_output_config(const std::string& id) override;
  std::expected<std::unique_ptr<AudioOutputStream>, AudioError> open_output(const std::string& id,
                                                                            const StreamConfig& config,
                                                                            BufferFrames buffer,
                                                                            OutputCallback on_data,
                                                                            ErrorCallback on_error) override;
  std::expected<void, AudioError> set_default_output_muted(bool muted) override;
  std::expected<bool, AudioError> default_output_muted() override;

  // Identifier under which system-output captures are kept.
  static constexpr const char* kSystemOutputId = "@system-output@";

  struct StreamState;
  struct OutputState;

 private:
  std::vector<std::shared_ptr<OutputState>> outputs_on(const std::string& id) const;
  // The output part of lose_device() and inject_error().
  void lose_outputs(const std::vector<std::shared_ptr<OutputState>>& outputs);
  void error_outputs(const std::string& id, const std::string& message);
  const AudioDeviceInfo* find_locked(const std::string& id) const;
  std::vector<std::shared_ptr<StreamState>> streams_on(const std::string& id) const;
  std::expected<std::unique_ptr<AudioInputStream>, AudioError> open_locked(
      const std::string& id, const StreamConfig& config, InputCallback on_data, ErrorCallback on_error);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<AudioDeviceInfo> devices_;
  std::optional<std::string> default_input_;
  std::optional<std::string> default_output_;
  std::optional<std::string> fail_listing_;
  std::optional<std::string> fail_open_;
  std::optional<std::string> fail_play_;
  std::function<void(const Played&)> play_hook_;
  std::vector<std::shared_ptr<StreamState>> streams_;
  std::vector<std::shared_ptr<OutputState>> outputs_;
  OutputClock output_clock_ = OutputClock::Virtual;
  OutputRefusal refuse_output_;
  std::vector<OutputAttempt> output_attempts_;
  std::vector<Played> played_;
  std::vector<bool> mute_calls_;
  bool muted_ = false;
  bool output_monitor_ = true;
};

}  // namespace orvalo::platform
