#include "platform/sound_file.h"

#include <sndfile.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include <fmt/format.h>

namespace orvalo::platform {

namespace {

std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

AudioError file_failed(std::string message) { return AudioError{AudioError::Kind::FileFailed, std::move(message)}; }

}  // namespace

std::expected<void, std::string> check_wav_header(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string("the sound file cannot be opened"));
  in.seekg(0, std::ios::end);
  const std::uint64_t file_size = static_cast<std::uint64_t>(in.tellg());
  in.seekg(0);
  std::array<unsigned char, 12> riff{};
  if (file_size < riff.size() || !in.read(reinterpret_cast<char*>(riff.data()), riff.size())) return {};
  if (std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0) return {};

  bool have_format = false;
  std::uint64_t offset = riff.size();
  while (offset + 8 <= file_size) {
    std::array<unsigned char, 8> head{};
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size()))
      return std::unexpected(std::string("the WAV file's chunk list cannot be read"));
    const std::string id(reinterpret_cast<const char*>(head.data()), 4);
    const std::uint64_t size = le32(head.data() + 4);
    const std::uint64_t body = offset + 8;
    const std::uint64_t available = file_size - body;
    if (id == "data") {
      if (!have_format) return std::unexpected(std::string("the WAV file has sound data before its format"));
      if (size > available)
        return std::unexpected(fmt::format("the WAV header claims {} bytes of sound data but the file holds {}",
                                           size, available));
      return {};
    }
    if (size > available)
      return std::unexpected(fmt::format("the WAV chunk \"{}\" claims {} bytes but the file holds {}", id, size,
                                         available));
    if (id == "fmt ") {
      std::array<unsigned char, 16> format{};
      if (size < format.size() || !in.read(reinterpret_cast<char*>(format.data()), format.size()))
        return std::unexpected(std::string("the WAV format chunk is too short"));
      const int channels = le16(format.data() + 2);
      const std::uint32_t rate = le32(format.data() + 4);
      if (channels < 1 || channels > kMaxSoundChannels)
        return std::unexpected(fmt::format("the WAV file has an unsupported channel count ({})", channels));
      if (rate < 1 || rate > static_cast<std::uint32_t>(kMaxSoundSampleRate))
        return std::unexpected(fmt::format("the WAV file has an unsupported sample rate ({})", rate));
      have_format = true;
    }
    offset = body + size + (size & 1);  // chunks are padded to an even length
  }
  return std::unexpected(std::string("the WAV file has no sound data"));
}

std::expected<DecodedSound, AudioError> read_sound_file(const std::filesystem::path& path) {
  if (auto checked = check_wav_header(path); !checked) return std::unexpected(file_failed(checked.error()));
  SF_INFO info{};
  std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open(path.c_str(), SFM_READ, &info), &sf_close);
  if (!file) return std::unexpected(file_failed(sf_strerror(nullptr)));
  if (info.channels < 1 || info.channels > kMaxSoundChannels || info.samplerate < 1 ||
      info.samplerate > kMaxSoundSampleRate)
    return std::unexpected(file_failed("unsupported sound file layout"));

  DecodedSound sound{info.channels, info.samplerate, {}};
  const std::uint64_t max_frames = static_cast<std::uint64_t>(info.samplerate) * kMaxSoundSeconds;
  constexpr sf_count_t kBlockFrames = 4096;
  std::vector<float> block(static_cast<std::size_t>(kBlockFrames) * static_cast<std::size_t>(info.channels));
  std::uint64_t frames = 0;
  for (;;) {
    const sf_count_t got = sf_readf_float(file.get(), block.data(), kBlockFrames);
    if (got <= 0) break;
    frames += static_cast<std::uint64_t>(got);
    if (frames > max_frames)
      return std::unexpected(file_failed(fmt::format("the sound file is longer than {} s", kMaxSoundSeconds)));
    sound.samples.insert(sound.samples.end(), block.begin(),
                         block.begin() + static_cast<std::ptrdiff_t>(got) * info.channels);
  }
  if (sf_error(file.get()) != SF_ERR_NO_ERROR) return std::unexpected(file_failed(sf_strerror(file.get())));
  return sound;
}

}  // namespace orvalo::platform
