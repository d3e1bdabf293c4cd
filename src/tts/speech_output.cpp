/*
 * Picks an output device, then tries stream configurations in turn until one both opens and starts
 * playing. Each attempt gets its own mixer, shared between the stream's data callback and the
 * returned SpeechOutput, so sound added to the mixer reaches the device. The callback pulls float
 * samples from the mixer and converts them to the device's sample format, or writes the idle value
 * when the mixer has nothing to give.
 */
#include "tts/speech_output.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "logging/log.h"

namespace orvalo::tts {

namespace {

constexpr const char* kTarget = "orvalo_app_lib::tts::output";
using platform::SampleFormat;

// Truncated toward zero and saturated to T's range; NaN gives 0.
template <typename T>
T saturate(double v) {
  // NaN fails both range comparisons below, and casting it to an integer is undefined, so it is
  // handled first.
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  constexpr auto lo = std::numeric_limits<T>::min();
  constexpr auto hi = std::numeric_limits<T>::max();
  if (v <= static_cast<double>(lo)) return lo;
  // The comparison must include equality: the largest 64-bit value rounds up to 2^63 as a double,
  // and casting that back would overflow.
  if (v >= static_cast<double>(hi)) return hi;
  return static_cast<T>(v);
}

template <typename S>
S scaled(float s) {
  // For int16 the factor is 2^15: 0.5 becomes 16384, -1.0 becomes -32768, and 1.0 would be 32768
  // and so saturates to 32767.
  return saturate<S>(static_cast<double>(s) * std::ldexp(1.0, std::numeric_limits<S>::digits));
}

// The signed value with its top bit flipped (offset binary).
template <typename U, typename S>
U offset_binary(float s) {
  // For U8, -1.0 becomes 0, 0.0 becomes 128 and 1.0 becomes 255.
  return static_cast<U>(static_cast<U>(scaled<S>(s)) ^ (U{1} << (std::numeric_limits<U>::digits - 1)));
}

// Fills the whole block whatever the length of `mixed`; positions beyond its end are converted
// from 0.0. The memcpy avoids assuming that block.data is aligned for T.
template <typename T, typename Convert>
void write_each(std::span<const float> mixed, platform::OutputBlock& block, Convert convert) {
  auto* out = static_cast<unsigned char*>(block.data);
  for (std::size_t i = 0; i < block.samples; ++i) {
    const T v = convert(i < mixed.size() ? mixed[i] : 0.0f);
    std::memcpy(out + i * sizeof(T), &v, sizeof(T));
  }
}

// The empty span makes the converter run for every sample, and the converter ignores its input.
template <typename T>
void write_constant(platform::OutputBlock& block, T value) {
  write_each<T>({}, block, [&](float) { return value; });
}

// One combination to try; an empty buffer leaves the buffer size to the platform.
struct Attempt {
  platform::StreamConfig config;
  platform::BufferFrames buffer;
};

std::string buffer_text(platform::BufferFrames buffer) {
  return buffer ? fmt::format("Fixed({})", *buffer) : std::string("Default");
}

// Lists what to try, in order: the default configuration with the fixed speech buffer, then each
// supported range at its highest rate, at 44100 Hz if that lies inside, and at its lowest rate,
// all with the default buffer. A range of 8000 to 48000 Hz gives 48000, 44100, 8000. With no
// supported ranges, only the first attempt remains.
std::vector<Attempt> attempts_for(const platform::StreamConfig& default_config,
                                  const std::vector<platform::StreamConfigRange>& supported) {
  std::vector<Attempt> attempts{{default_config, kSpeechBufferFrames}};
  auto add = [&](platform::StreamConfig c) {
    for (const auto& a : attempts) {
      // Only default-buffer attempts count as duplicates, so the default configuration can come up
      // again without the fixed buffer. A range whose two ends are both 44100 adds one entry, not
      // three.
      if (!a.buffer && a.config.format == c.format && a.config.channels == c.channels &&
          a.config.sample_rate == c.sample_rate)
        return;
    }
    attempts.push_back({c, std::nullopt});
  };
  for (const auto& range : supported) {
    add({range.format, range.channels, range.max_rate});
    if (range.min_rate <= 44100 && 44100 <= range.max_rate) add({range.format, range.channels, 44100});
    add({range.format, range.channels, range.min_rate});
  }
  return attempts;
}

}  // namespace

// Returns false and leaves the block untouched for I24 and Other, which have no conversion here.
bool write_samples(std::span<const float> mixed, platform::OutputBlock& block) {
  switch (block.format) {
    case SampleFormat::I8: write_each<std::int8_t>(mixed, block, scaled<std::int8_t>); return true;
    case SampleFormat::I16: write_each<std::int16_t>(mixed, block, scaled<std::int16_t>); return true;
    case SampleFormat::I32: write_each<std::int32_t>(mixed, block, scaled<std::int32_t>); return true;
    case SampleFormat::I64: write_each<std::int64_t>(mixed, block, scaled<std::int64_t>); return true;
    case SampleFormat::U8: write_each<std::uint8_t>(mixed, block, offset_binary<std::uint8_t, std::int8_t>); return true;
    case SampleFormat::U16: write_each<std::uint16_t>(mixed, block, offset_binary<std::uint16_t, std::int16_t>); return true;
    case SampleFormat::U32: write_each<std::uint32_t>(mixed, block, offset_binary<std::uint32_t, std::int32_t>); return true;
    case SampleFormat::U64: write_each<std::uint64_t>(mixed, block, offset_binary<std::uint64_t, std::int64_t>); return true;
    case SampleFormat::F32: write_each<float>(mixed, block, [](float s) { return s; }); return true;
    case SampleFormat::F64: write_each<double>(mixed, block, [](float s) { return static_cast<double>(s); }); return true;
    case SampleFormat::I24:
    case SampleFormat::Other: break;
  }
  return false;
}

// Accepts the same formats as write_samples, so it can stand in as the format test before a stream
// is opened. Unsigned formats idle at half their maximum rounded down: 127 for U8.
bool write_idle(platform::OutputBlock& block) {
  switch (block.format) {
    case SampleFormat::I8: write_constant<std::int8_t>(block, 0); return true;
    case SampleFormat::I16: write_constant<std::int16_t>(block, 0); return true;
    case SampleFormat::I32: write_constant<std::int32_t>(block, 0); return true;
    case SampleFormat::I64: write_constant<std::int64_t>(block, 0); return true;
    case SampleFormat::U8: write_constant<std::uint8_t>(block, 127); return true;
    case SampleFormat::U16: write_constant<std::uint16_t>(block, 32767); return true;
    case SampleFormat::U32: write_constant<std::uint32_t>(block, 2147483647u); return true;
    case SampleFormat::U64: write_constant<std::uint64_t>(block, 9223372036854775807ull); return true;
    case SampleFormat::F32: write_constant<float>(block, 0.0f); return true;
    case SampleFormat::F64: write_constant<double>(block, 0.0); return true;
    case SampleFormat::I24:
    case SampleFormat::Other: break;
  }
  return false;
}

// A missing device name or "Default" selects the system default. For a named device, a failed
// enumeration is an error, while a name absent from the list only logs a warning and falls back to
// the default, with the label left as "Default".
std::expected<SpeechOutput, std::string> open_output_stream(platform::AudioSystem& audio,
                                                            const std::optional<std::string>& device) {
  std::optional<std::string> id;
  std::string label = "Default";
  if (device && *device != "Default") {
    auto outputs = platform::list_output_devices(audio);
    if (!outputs) return std::unexpected(fmt::format("Failed to enumerate output devices: {}", outputs.error().message));
    for (const auto& d : *outputs) {
      // The first device with an equal name wins when several share it.
      if (d.name && *d.name == *device) {
        id = d.id;
        label = *device;
        break;
      }
    }
    if (!id) logging::warn(kTarget, "read_aloud: output device {} not found — falling back to system default", *device);
  }

  platform::StreamConfig default_config;
  if (id) {
    auto config = audio.default_output_config(*id);
    if (!config) return std::unexpected(fmt::format("Failed to open output device: {}", config.error().message));
    default_config = *config;
  } else {
    auto default_id = audio.default_output_id();
    if (!default_id) return std::unexpected(fmt::format("Failed to open default output device: {}", default_id.error().message));
    auto config = audio.default_output_config(*default_id);
    if (!config) return std::unexpected(fmt::format("Failed to open default output device: {}", config.error().message));
    id = *default_id;
    default_config = *config;
  }

  std::vector<platform::StreamConfigRange> supported;
  // A failed query is not fatal: the list stays empty and the default configuration is still
  // tried.
  if (auto configs = audio.supported_output_configs(*id)) supported = std::move(*configs);
  std::string last_error = "no configuration to try";
  for (const auto& attempt : attempts_for(default_config, supported)) {
    // A block of zero samples makes write_idle check the format without touching the null data
    // pointer, so an unsupported format is rejected before a stream is opened.
    platform::OutputBlock probe{attempt.config.format, attempt.config.channels, nullptr, 0};
    if (!write_idle(probe)) {
      last_error = fmt::format("unsupported sample format {}", platform::sample_format_name(attempt.config.format));
      continue;
    }
    // Built anew for each attempt because channel count and rate can differ between them.
    auto mixer = std::make_shared<SpeechMixer>(attempt.config.channels, attempt.config.sample_rate);
    // The callback holds its own reference to the mixer and keeps `mixed` between calls, so
    // resizing needs new memory only when a block outgrows the earlier ones.
    auto on_data = [mixer, mixed = std::vector<float>()](platform::OutputBlock& block) mutable {
      mixed.resize(block.samples);
      if (mixer->fill(mixed)) write_samples(mixed, block);
      else write_idle(block);
    };
    // The label is captured by copy, so moving it into the result below does not affect later
    // error messages.
    auto on_error = [label](const platform::StreamError& e) {
      logging::error(kTarget, "read_aloud: output stream error on {}: {}", label, e.message);
    };
    auto stream = audio.open_output(*id, attempt.config, attempt.buffer, std::move(on_data), std::move(on_error));
    if (!stream) {
      last_error = stream.error().message;
      continue;
    }
    // A stream that opens but will not start counts as a failed attempt, and the next
    // configuration is tried.
    if (auto played = (*stream)->play(); !played) {
      last_error = played.error().message;
      continue;
    }
    logging::info(kTarget, "read_aloud: output stream {}, buffer {}", label, buffer_text(attempt.buffer));
    return SpeechOutput{std::move(mixer), std::move(*stream), std::move(label)};
  }
  // Carries only the last attempt's reason; earlier ones are overwritten.
  return std::unexpected(fmt::format("Failed to open audio stream: {}", last_error));
}

}  // namespace orvalo::tts
