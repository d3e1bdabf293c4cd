// The audio output stream speech is played on: opened on the output device the user chose by
// name (exactly as the device list shows it), or on the system default for no name, "Default" or
// a device that is not connected (with a warning). Its fill callback converts the mixer's samples
// to the device's sample format; its error handler only logs.
//
//   auto output = tts::open_output_stream(*audio, settings.selected_output_device);
//   if (!output) return std::unexpected(output.error());   // "Failed to open audio stream: ..."
//   tts::SpeechSink sink(output->mixer);
//   ... output->device_label is "Default" or the chosen name ...
//
// The stream plays until the SpeechOutput goes; open on a worker thread (it waits on the layer).
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/audio.h"
#include "tts/speech_sink.h"

namespace orvalo::tts {

struct SpeechOutput {
  std::shared_ptr<SpeechMixer> mixer;
  std::unique_ptr<platform::AudioOutputStream> stream;
  std::string device_label;
};

// Frames of the device buffer asked for with the default configuration.
inline constexpr std::uint32_t kSpeechBufferFrames = 4096;

// Opens and starts the stream. Configurations tried: the device's default one with a fixed
// 4096-frame buffer, then each supported one at its highest rate, at 44100 Hz when inside its
// range and at its lowest rate, with the layer's default buffer. Failures: "Failed to enumerate
// output devices: {}", "Failed to open default output device: {}", "Failed to open output
// device: {}", "Failed to open audio stream: {}" (each with the layer's text).
std::expected<SpeechOutput, std::string> open_output_stream(platform::AudioSystem& audio,
                                                            const std::optional<std::string>& device);

// The fill callback's conversion: `block` receives `mixed` (block.samples values) in its format;
// write_idle fills it with the format's idle value (0, 0.0, or the unsigned formats' 127, 32767,
// 2147483647, 9223372036854775807). False for a format speech cannot be written in (24-bit, Other).
bool write_samples(std::span<const float> mixed, platform::OutputBlock& block);
bool write_idle(platform::OutputBlock& block);

}  // namespace orvalo::tts
