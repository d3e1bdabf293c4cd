#include "platform/audio.h"

#include <cstring>

namespace orvalo::platform {

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I32: return "I32";
    case SampleFormat::U8: return "U8";
    case SampleFormat::F32: return "F32";
    case SampleFormat::U16: return "U16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::F64: return "F64";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::Other: break;
  }
  return "Other";
}

std::size_t sample_format_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    case SampleFormat::I24: return 3;
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32: return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64: return 8;
    case SampleFormat::Other: break;
  }
  return 0;
}

namespace {

AudioError no_output() { return AudioError{AudioError::Kind::Unavailable, "audio output is not supported"}; }

}  // namespace

std::expected<std::vector<StreamConfigRange>, AudioError> AudioSystem::supported_output_configs(const std::string&) {
  return std::unexpected(no_output());
}

std::expected<StreamConfig, AudioError> AudioSystem::default_output_config(const std::string&) {
  return std::unexpected(no_output());
}

std::expected<std::unique_ptr<AudioOutputStream>, AudioError> AudioSystem::open_output(const std::string&,
                                                                                       const StreamConfig&,
                                                                                       BufferFrames, OutputCallback,
                                                                                       ErrorCallback) {
  return std::unexpected(no_output());
}

std::expected<std::vector<AudioDeviceInfo>, AudioError> list_output_devices(AudioSystem& audio) {
  auto devices = audio.list_devices();
  if (!devices) return std::unexpected(devices.error());
  std::vector<AudioDeviceInfo> outputs;
  for (auto& d : *devices) {
    if (!d.output_configs.empty()) outputs.push_back(std::move(d));
  }
  return outputs;
}

namespace {

template <typename T, typename Convert>
void mix(const InputBlock& block, std::vector<float>& out, Convert convert) {
  const auto* in = static_cast<const T*>(block.data);
  const std::size_t channels = block.channels == 0 ? 1 : block.channels;
  const std::size_t frames = block.samples / channels;
  out.resize(frames);
  if (channels == 1) {
    for (std::size_t i = 0; i < frames; ++i) out[i] = convert(in[i]);
    return;
  }
  const float divisor = static_cast<float>(channels);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += convert(in[f * channels + c]);
    out[f] = sum / divisor;
  }
}

}  // namespace

bool mix_to_mono(const InputBlock& block, std::vector<float>& out) {
  out.clear();
  if (block.samples == 0 || block.data == nullptr) {
    switch (block.format) {
      case SampleFormat::I8: case SampleFormat::I16: case SampleFormat::I32:
      case SampleFormat::U8: case SampleFormat::F32: return true;
      default: return false;
    }
  }
  switch (block.format) {
    case SampleFormat::I8:
      mix<std::int8_t>(block, out, [](std::int8_t x) { return static_cast<float>(x) / 128.0f; });
      return true;
    case SampleFormat::I16:
      mix<std::int16_t>(block, out, [](std::int16_t x) { return static_cast<float>(x) / 32768.0f; });
      return true;
    case SampleFormat::I32:
      mix<std::int32_t>(block, out,
                        [](std::int32_t x) { return static_cast<float>(static_cast<double>(x) / 2147483648.0); });
      return true;
    case SampleFormat::U8:
      mix<std::uint8_t>(block, out, [](std::uint8_t x) { return (static_cast<float>(x) - 128.0f) / 128.0f; });
      return true;
    case SampleFormat::F32:
      mix<float>(block, out, [](float x) { return x; });
      return true;
    default:
      return false;
  }
}

}  // namespace orvalo::platform
