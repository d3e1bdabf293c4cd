// Reading a short sound file (feedback sounds, user-supplied custom sounds) into memory for
// playback. The file is outside input: a WAV header is checked against the file's real length
// before anything is read, and the samples buffer grows only with what is actually decoded, up to
// a fixed length, so no header can make it allocate more than the file holds.
//
//   auto sound = platform::read_sound_file(path);   // AudioError::Kind::FileFailed with the reason
//   play(sound->samples, sound->channels, sound->sample_rate);
//
// Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/audio.h"

namespace orvalo::platform {

inline constexpr int kMaxSoundChannels = 32;
inline constexpr int kMaxSoundSampleRate = 768'000;
inline constexpr int kMaxSoundSeconds = 600;

struct DecodedSound {
  int channels = 0;
  int sample_rate = 0;
  std::vector<float> samples;  // interleaved, -1.0 to 1.0
};

// Checks a RIFF/WAVE file's chunk layout: every chunk inside the file, a "fmt " chunk with a
// channel count and rate in range, and a "data" chunk no larger than what follows it. Files that
// are not RIFF/WAVE pass (the decoder judges them). Fails with a text naming what is wrong.
std::expected<void, std::string> check_wav_header(const std::filesystem::path& path);

// check_wav_header, then decodes the whole file to 32-bit float samples. Fails (FileFailed) on an
// unreadable or malformed file, an unsupported layout, or more than kMaxSoundSeconds of sound.
std::expected<DecodedSound, AudioError> read_sound_file(const std::filesystem::path& path);

}  // namespace orvalo::platform
