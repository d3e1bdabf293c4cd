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

}  // namespace orvalo::testing
