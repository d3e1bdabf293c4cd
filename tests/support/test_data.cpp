#include "support/test_data.h"

#include <sndfile.h>

#include <memory>
#include <stdexcept>

namespace orvalo::testing {

Audio read_audio(const std::filesystem::path& path) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, decltype(&sf_close)> file(sf_open(path.c_str(), SFM_READ, &info), &sf_close);
  if (!file) throw std::runtime_error("cannot open " + path.string() + ": " + sf_strerror(nullptr));
  Audio audio;
  audio.sample_rate = info.samplerate;
  audio.channels = info.channels;
  audio.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  sf_readf_float(file.get(), audio.samples.data(), info.frames);
  return audio;
}

void write_wav16(const std::filesystem::path& path, const Audio& audio) {
  SF_INFO info{};
  info.samplerate = audio.sample_rate;
  info.channels = audio.channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  std::unique_ptr<SNDFILE, decltype(&sf_close)> file(sf_open(path.c_str(), SFM_WRITE, &info), &sf_close);
  if (!file) throw std::runtime_error("cannot create " + path.string() + ": " + sf_strerror(nullptr));
  const auto frames = static_cast<sf_count_t>(audio.samples.size() / static_cast<std::size_t>(audio.channels));
  if (sf_writef_float(file.get(), audio.samples.data(), frames) != frames)
    throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(file.get()));
}

}  // namespace orvalo::testing
