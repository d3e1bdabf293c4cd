// Our audio layer: device lists, input streams, output streams pulled by a callback, playback of a
// sound file, the mute of the default
// output and a capture of what the computer plays (the system output). Two implementations sit
// behind `AudioSystem`: PulseAudio (platform/audio_pulse.h, the real one on Linux) and an
// in-process fake for tests (platform/audio_fake.h).
//
// Basic usage:
//
//   auto audio = platform::make_pulse_audio_system();
//   auto devices = audio->list_devices();                       // inputs and outputs
//   auto id = audio->default_input_id();                        // std::optional<std::string>
//   auto config = audio->default_input_config(*id);             // native rate, channels, format
//   auto stream = audio->open_input(*id, *config,
//       [](const platform::InputBlock& block) { ... },          // audio thread: convert and hand on
//       [](const platform::StreamError& e) { ... });           // audio thread: device lost, ...
//   stream.value()->play();
//   ...
//   stream.value().reset();                                     // stops and releases the stream
//
// A device's configuration is its native sample format: a device that runs at 48 kHz
// stereo 16-bit reports exactly that range, so callers resample as they would on real hardware.
//
// Threading: every `AudioSystem` method is safe from any thread. Stream callbacks run on the
// layer's own audio thread, never on the caller's; they must not call back into the layer and
// must return quickly. Destroying a stream waits until no callback of it is running.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::platform {

// Sample formats a device may use. Only I8, I16, I32, U8 and F32 are delivered to input
// callbacks; the others exist so a device can report them (and a caller refuse or convert them).
enum class SampleFormat { I8, I16, I32, U8, F32, U16, I24, F64, I64, U32, U64, Other };

// The short name: "I8", "I16", "I32", "U8", "F32", "U16", "I24", "F64", "I64", "U32", "U64", "Other".
std::string_view sample_format_name(SampleFormat format);
// Bytes per sample of `format` (0 for Other).
std::size_t sample_format_bytes(SampleFormat format);

// A range of stream configurations a device supports in one direction.
struct StreamConfigRange {
  SampleFormat format = SampleFormat::F32;
  std::uint16_t channels = 1;
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
};

// One concrete stream configuration.
struct StreamConfig {
  SampleFormat format = SampleFormat::F32;
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 16000;
};

// One device as the layer lists it. A device may offer input, output or both.
struct AudioDeviceInfo {
  std::string id;                     // stable identifier used to open it
  std::optional<std::string> name;    // human-readable name; nullopt when it cannot be read
  std::vector<StreamConfigRange> input_configs;
  std::vector<StreamConfigRange> output_configs;
  std::optional<StreamConfig> default_input;
  std::optional<StreamConfig> default_output;
};

// What failed in the layer; `message` is the display text.
struct AudioError {
  enum class Kind { Unavailable, DeviceNotFound, UnsupportedFormat, StreamFailed, FileFailed };
  Kind kind = Kind::Unavailable;
  std::string message;
};

// One block of interleaved samples in the stream's format. `data` holds `samples` samples
// (frames × channels), valid only during the callback.
struct InputBlock {
  SampleFormat format = SampleFormat::F32;
  std::uint16_t channels = 1;
  const void* data = nullptr;
  std::size_t samples = 0;
};

struct StreamError {
  bool device_lost = false;   // the device went away; the stream delivers nothing more
  std::string message;
};

// The buffer of one playback request, to be filled with `samples` interleaved samples (frames ×
// channels) in the stream's format; valid only during the callback.
struct OutputBlock {
  SampleFormat format = SampleFormat::F32;
  std::uint16_t channels = 1;
  void* data = nullptr;
  std::size_t samples = 0;
};

using InputCallback = std::function<void(const InputBlock&)>;
using OutputCallback = std::function<void(OutputBlock&)>;
using ErrorCallback = std::function<void(const StreamError&)>;

// A playback stream's device buffer: a fixed number of frames, or the layer's default (nullopt).
using BufferFrames = std::optional<std::uint32_t>;

// A capture stream; created paused. Destruction stops it and waits for its callbacks to end.
class AudioInputStream {
 public:
  virtual ~AudioInputStream() = default;
  // Starts delivering blocks; fails when the stream cannot start.
  virtual std::expected<void, AudioError> play() = 0;
  // The configuration the stream runs with.
  virtual StreamConfig config() const = 0;
};

// A playback stream; created paused. Its callback pulls every buffer the device asks for.
// Destruction stops it and waits for its callbacks to end.
class AudioOutputStream {
 public:
  virtual ~AudioOutputStream() = default;
  // Starts pulling; fails when the stream cannot start.
  virtual std::expected<void, AudioError> play() = 0;
  virtual StreamConfig config() const = 0;
};

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;

  // Every device, in the layer's order. Fails when the device list cannot be read.
  virtual std::expected<std::vector<AudioDeviceInfo>, AudioError> list_devices() = 0;
  // The id of the system's default input (output) device; fails when there is none or it cannot
  // be read.
  virtual std::expected<std::string, AudioError> default_input_id() = 0;
  virtual std::expected<std::string, AudioError> default_output_id() = 0;
  // A device's name (fails when the device is unknown or its name cannot be read).
  virtual std::expected<std::string, AudioError> device_name(const std::string& id) = 0;
  // Input configurations the device supports (empty when it has no input).
  virtual std::expected<std::vector<StreamConfigRange>, AudioError> supported_input_configs(
      const std::string& id) = 0;
  // The device's default input configuration (its native one).
  virtual std::expected<StreamConfig, AudioError> default_input_config(const std::string& id) = 0;

  // Opens a paused capture stream on input device `id` with `config`.
  virtual std::expected<std::unique_ptr<AudioInputStream>, AudioError> open_input(
      const std::string& id, const StreamConfig& config, InputCallback on_data, ErrorCallback on_error) = 0;

  // Output configurations the device supports, in the layer's order of preference (empty when
  // it has no output), and its default output configuration (its native one). The defaults
  // report Unavailable ("audio output is not supported") for a layer without output streams.
  virtual std::expected<std::vector<StreamConfigRange>, AudioError> supported_output_configs(const std::string& id);
  virtual std::expected<StreamConfig, AudioError> default_output_config(const std::string& id);
  // Opens a paused playback stream on output device `id` with `config` and `buffer`.
  // `on_data` fills each device buffer on the audio thread; `on_error` reports failures while it
  // runs (a lost device, after which the stream pulls nothing more).
  virtual std::expected<std::unique_ptr<AudioOutputStream>, AudioError> open_output(
      const std::string& id, const StreamConfig& config, BufferFrames buffer, OutputCallback on_data,
      ErrorCallback on_error);

  // Opens a paused capture of what the default output device plays (the system output), in that
  // device's native configuration (see AudioInputStream::config()).
  virtual std::expected<std::unique_ptr<AudioInputStream>, AudioError> open_system_output_capture(
      InputCallback on_data, ErrorCallback on_error) = 0;

  // Whether open_system_output_capture can find something to record now: a default output device
  // whose playback can be captured (PulseAudio: the default sink has a monitor source). False
  // when that cannot be read.
  virtual bool system_output_capturable() = 0;

  // Plays the sound file at `path` (WAV) on output device `output_id` (the default output when
  // empty) at `volume` (1.0 = the file's level) and returns when it has played to its end.
  virtual std::expected<void, AudioError> play_file(const std::string& output_id,
                                                    const std::filesystem::path& path, float volume) = 0;

  // Mutes (true) or unmutes (false) the default output device.
  virtual std::expected<void, AudioError> set_default_output_muted(bool muted) = 0;
  // Whether the default output device is muted.
  virtual std::expected<bool, AudioError> default_output_muted() = 0;
};

// The devices that offer output, in the layer's order, with their names as the layer reports them
// (nullopt when a name cannot be read): the list the user chooses an output device from and the
// one a chosen name is looked up in.
std::expected<std::vector<AudioDeviceInfo>, AudioError> list_output_devices(AudioSystem& audio);

// Converts one interleaved block to mono f32: every sample scaled to [-1, 1] (I8 x/128, I16
// x/32768, I32 x/2147483648, U8 (x-128)/128, F32 unchanged), each frame the mean of its channels
// (summed in channel order, divided by the channel count), trailing samples that do not fill a
// frame ignored. `out` is cleared first, so its capacity is reused. Returns false (and leaves
// `out` empty) for a format other than those five.
bool mix_to_mono(const InputBlock& block, std::vector<float>& out);

}  // namespace orvalo::platform
