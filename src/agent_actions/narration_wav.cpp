#include "agent_actions/narration_wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace orvalo::agent_actions {
namespace {

std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kFloat = 3;
constexpr std::uint16_t kExtensible = 0xFFFE;

// One sample of `bits` at `p` as a float in -1 .. 1 (integer) or as stored (float).
float sample_at(const std::uint8_t* p, std::uint16_t format, std::uint16_t bits) {
  if (format == kFloat) {
    float f = 0;
    std::memcpy(&f, p, sizeof f);  // little-endian host
    return f;
  }
  switch (bits) {
    case 8: return (static_cast<int>(p[0]) - 128) / 128.0f;
    case 16: return static_cast<std::int16_t>(p[0] | p[1] << 8) / 32768.0f;
    case 24: {
      std::int32_t v = p[0] | p[1] << 8 | p[2] << 16;
      if (v & 0x800000) v -= 0x1000000;
      return static_cast<float>(v / 8388608.0);
    }
    default: {
      const auto v = static_cast<std::int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
      return static_cast<float>(v / 2147483648.0);
    }
  }
}

}  // namespace

std::optional<std::vector<float>> read_wav_samples(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return std::nullopt;
  std::optional<std::uint16_t> format;
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::uint32_t size = u32(bytes, at + 4);
    const std::size_t body = at + 8;
    const std::size_t available = bytes.size() - body;
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0) {
      if (size < 16 || size > available) return std::nullopt;
      format = u16(bytes, body);
      channels = u16(bytes, body + 2);
      bits = u16(bytes, body + 14);
      if (*format == kExtensible) {
        if (size < 26) return std::nullopt;
        format = u16(bytes, body + 24);  // the sub-format GUID's first two bytes
      }
    } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      if (!format || channels == 0) return std::nullopt;
      const bool integer = *format == kPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
      const bool floating = *format == kFloat && bits == 32;
      if (!integer && !floating) return std::nullopt;
      // A streamed writer may leave the size at its maximum: take what is there.
      const std::size_t length = std::min<std::size_t>(size, available);
      const std::size_t frame = static_cast<std::size_t>(bits / 8) * channels;
      std::vector<float> samples;
      samples.reserve(length / frame);
      for (std::size_t f = 0; f + frame <= length; f += frame) {
        float sum = 0;
        for (std::uint16_t c = 0; c < channels; ++c) sum += sample_at(bytes.data() + body + f + c * (bits / 8), *format, bits);
        samples.push_back(sum / channels);
      }
      return samples;
    }
    if (size > available) return std::nullopt;
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> write_wav_pcm16(std::span<const float> samples, std::uint32_t sample_rate) {
  const std::uint64_t data_bytes = static_cast<std::uint64_t>(samples.size()) * 2;
  if (data_bytes + 36 > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(44 + data_bytes);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  put32(out, static_cast<std::uint32_t>(36 + data_bytes));
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(out, 16);
  put16(out, kPcm);
  put16(out, 1);
  put32(out, sample_rate);
  put32(out, sample_rate * 2);
  put16(out, 2);
  put16(out, 16);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put32(out, static_cast<std::uint32_t>(data_bytes));
  for (float s : samples) {
    // NaN compares false both ways and stays NaN through the clamp; it is written as silence.
    const float limited = std::isnan(s) ? 0.0f : std::clamp(s, -1.0f, 1.0f);
    const auto value = static_cast<std::int32_t>(std::trunc(limited * 32767.0f));
    put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(value, -32768, 32767))));
  }
  return out;
}

}  // namespace orvalo::agent_actions
