// The on-device voice's audio file: a 44-byte RIFF/WAVE header (format 3, IEEE float; 24000 Hz,
// one channel, 32 bits) followed by the samples, little-endian. Pure function.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace orvalo::kokoro {

// The WAV bytes of `samples`; fails with "audio too long for a WAV file" past the format's 4 GB.
std::expected<std::vector<std::uint8_t>, std::string> encode_wav_f32(std::span<const float> samples);

}  // namespace orvalo::kokoro
