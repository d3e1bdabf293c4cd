// How speech playback and the speech level meter turn the bytes of a speech file (MP3 or WAV)
// into samples: a decoder factory, the audio decoder of the platform layer by default, so tests
// can put a decoder in its place (one that cannot seek, one that fails).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sample_source.h"

namespace orvalo::tts {

// Opens the bytes as a sample source; the decoder's error text when it cannot.
using DecodeAudio =
    std::function<std::expected<std::unique_ptr<platform::SampleSource>, std::string>(std::vector<std::uint8_t>)>;

// platform::AudioDecoder::open.
DecodeAudio default_speech_decoder();

// A source that leaves out the first `skip` of `inner` (whole frames, dropped on the first read);
// a seek goes to the inner source's own time and drops nothing.
std::unique_ptr<platform::SampleSource> skip_start(std::unique_ptr<platform::SampleSource> inner,
                                                   std::chrono::milliseconds skip);

}  // namespace orvalo::tts
