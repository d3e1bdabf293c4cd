/*
 * Builds the detectors' display texts by putting a library message or sample counts into fixed
 * wording; wrong_frame_length(480, 320) gives "expected 480 samples, got 320".
 */
#include "audio_toolkit/vad/errors.h"

#include <fmt/format.h>

namespace orvalo::audio_toolkit::vad::texts {

std::string create_failed(std::string_view library_message) {
  return fmt::format("Failed to create VAD: {}", library_message);
}

std::string wrong_frame_length(std::size_t expected, std::size_t got) {
  return fmt::format("expected {} samples, got {}", expected, got);
}

std::string silero_error(std::string_view library_message) {
  return fmt::format("Silero VAD error: {}", library_message);
}

}  // namespace orvalo::audio_toolkit::vad::texts
