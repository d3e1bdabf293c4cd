// The request format and error of one cloud speech chunk (tts::synthesize_cloud): which audio a
// chunk is asked for, and why a chunk came back without audio. Narration builds its whole-script
// synthesis on these. Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace orvalo::tts {

// The audio a chunk is asked for: MP3 at a bit rate and sample rate, or raw 16-bit signed
// little-endian mono samples ("pcm_s16le", no header) at a sample rate.
struct SpeechRequestFormat {
  enum class Kind { Mp3, Pcm };
  Kind kind = Kind::Mp3;
  std::uint32_t bitrate = 128000;    // bits per second; Mp3 only
  std::uint32_t sample_rate = 24000;  // Hz

  static SpeechRequestFormat mp3(std::uint32_t bitrate, std::uint32_t sample_rate) {
    return {Kind::Mp3, bitrate, sample_rate};
  }
  static SpeechRequestFormat pcm(std::uint32_t sample_rate) { return {Kind::Pcm, 0, sample_rate}; }
  bool operator==(const SpeechRequestFormat&) const = default;
};

// Why a chunk has no audio: the voice service failed (with its message), refused the sign-in, or
// cannot narrate this request (narration unavailable, or an answer that is not the audio that was
// asked for).
struct NarrationError {
  enum class Kind { Failed, SignedOut, Unavailable };
  Kind kind = Kind::Failed;
  std::string message;  // Failed only

  static NarrationError failed(std::string message) { return {Kind::Failed, std::move(message)}; }
  static NarrationError signed_out() { return {Kind::SignedOut, {}}; }
  static NarrationError unavailable() { return {Kind::Unavailable, {}}; }
  bool operator==(const NarrationError&) const = default;
};

}  // namespace orvalo::tts
