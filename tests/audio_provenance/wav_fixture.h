// Small WAV files built in memory for the provenance tests, written here byte by byte (not with
// the code under test): a canonical 44-byte PCM header followed by the sample bytes, and a reader
// of a saved file's samples and INFO strings through libsndfile.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvalo::audio_provenance::test {

using Bytes = std::vector<std::uint8_t>;

inline void put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

inline std::uint32_t u32_at(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b.at(at)) | static_cast<std::uint32_t>(b.at(at + 1)) << 8 |
         static_cast<std::uint32_t>(b.at(at + 2)) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}

// A canonical 44-byte header of a mono PCM WAV with `bits` per sample and `data` bytes of samples.
inline Bytes mono_pcm_header(std::uint32_t rate, std::uint16_t bits, std::uint32_t data) {
  Bytes out;
  const std::uint16_t block = bits / 8;
  put(out, "RIFF");
  put32(out, 36 + data);
  put(out, "WAVE");
  put(out, "fmt ");
  put32(out, 16);
  put16(out, 1);
  put16(out, 1);
  put32(out, rate);
  put32(out, rate * block);
  put16(out, block);
  put16(out, bits);
  put(out, "data");
  put32(out, data);
  return out;
}

// A mono 16-bit PCM WAV at `rate` holding `samples`.
inline Bytes pcm16_wav(const std::vector<std::int16_t>& samples, std::uint32_t rate = 24000) {
  Bytes out = mono_pcm_header(rate, 16, static_cast<std::uint32_t>(samples.size() * 2));
  for (std::int16_t s : samples) put16(out, static_cast<std::uint16_t>(s));
  return out;
}

// A mono 8-bit PCM WAV (data of any length, odd ones without their pad byte).
inline Bytes pcm8_wav(const std::vector<std::uint8_t>& samples, std::uint32_t rate = 8000) {
  Bytes out = mono_pcm_header(rate, 8, static_cast<std::uint32_t>(samples.size()));
  out.insert(out.end(), samples.begin(), samples.end());
  return out;
}

// `count` samples counting up from `first`, so joined data shows its order.
inline std::vector<std::int16_t> ramp(std::int16_t first, std::size_t count) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<std::int16_t>(first + static_cast<std::int16_t>(i)));
  return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct ReadBack {
  bool opened = false;
  std::string error;
  int rate = 0;
  int channels = 0;
  std::vector<std::int16_t> samples;
  std::string software;  // ISFT
  std::string comment;   // ICMT
};

// What libsndfile makes of the file at `path`.
inline ReadBack read_with_libsndfile(const std::filesystem::path& path) {
  ReadBack r;
  SF_INFO info{};
  std::unique_ptr<SNDFILE, decltype(&sf_close)> file(sf_open(path.c_str(), SFM_READ, &info), &sf_close);
  if (!file) {
    r.error = sf_strerror(nullptr);
    return r;
  }
  r.opened = true;
  r.rate = info.samplerate;
  r.channels = info.channels;
  r.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  r.samples.resize(static_cast<std::size_t>(sf_read_short(file.get(), r.samples.data(), static_cast<sf_count_t>(r.samples.size()))));
  if (const char* s = sf_get_string(file.get(), SF_STR_SOFTWARE)) r.software = s;
  if (const char* s = sf_get_string(file.get(), SF_STR_COMMENT)) r.comment = s;
  return r;
}

}  // namespace orvalo::audio_provenance::test
