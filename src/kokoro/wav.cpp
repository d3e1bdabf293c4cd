#include "kokoro/wav.h"

#include <bit>
#include <limits>

#include "kokoro/engine.h"

namespace orvalo::kokoro {
namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void tag(std::vector<std::uint8_t>& out, const char (&four)[5]) { out.insert(out.end(), four, four + 4); }

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_wav_f32(std::span<const float> samples) {
  const std::uint64_t data_bytes = static_cast<std::uint64_t>(samples.size()) * 4;
  if (data_bytes > std::numeric_limits<std::uint32_t>::max() - 36)
    return std::unexpected(std::string("audio too long for a WAV file"));
  std::vector<std::uint8_t> out;
  out.reserve(44 + data_bytes);
  tag(out, "RIFF");
  put32(out, static_cast<std::uint32_t>(36 + data_bytes));
  tag(out, "WAVE");
  tag(out, "fmt ");
  put32(out, 16);
  put16(out, 3);  // IEEE float
  put16(out, 1);
  put32(out, kSampleRate);
  put32(out, kSampleRate * 4);
  put16(out, 4);
  put16(out, 32);
  tag(out, "data");
  put32(out, static_cast<std::uint32_t>(data_bytes));
  for (float s : samples) put32(out, std::bit_cast<std::uint32_t>(s));
  return out;
}

}  // namespace orvalo::kokoro
