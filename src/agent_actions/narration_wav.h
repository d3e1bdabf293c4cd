// The WAV side of on-device narration: reading the voice's pieces (integer PCM of 8 to 32 bits
// or 32-bit float, plain or extensible format, channels averaged) as float samples, and writing
// the whole narration as one 16-bit mono WAV file. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvalo::agent_actions {

inline constexpr std::uint32_t kOnDeviceSampleRate = 24000;

// The samples of a RIFF/WAVE file, or none when the bytes are not one this reader understands.
std::optional<std::vector<float>> read_wav_samples(std::span<const std::uint8_t> bytes);

// A 44-byte header (PCM, one channel, `sample_rate`, 16 bits) and the samples, each limited to -1
// .. 1, times 32767, cut toward zero and limited to -32768 .. 32767. None when the data would not
// fit in a WAV file.
std::optional<std::vector<std::uint8_t>> write_wav_pcm16(std::span<const float> samples,
                                                         std::uint32_t sample_rate = kOnDeviceSampleRate);

}  // namespace orvalo::agent_actions
