// Every display text of the frame detectors.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvalo::audio_toolkit::vad::texts {

// "Failed to create VAD: {}" (the library's message, e.g. "File at `/p` does not exist")
std::string create_failed(std::string_view library_message);
// "expected {} samples, got {}"
std::string wrong_frame_length(std::size_t expected, std::size_t got);
// "Silero VAD error: {}"
std::string silero_error(std::string_view library_message);

}  // namespace orvalo::audio_toolkit::vad::texts
