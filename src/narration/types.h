// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description), and the request format and error of the
// cloud narration audio request (tts::synthesize_cloud), which stay inside the core.
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/json/codec.h"

namespace orvalo::narration {

namespace json = ::orvalo::core::json;

enum class AudioContainer { Mp3, Wav, Flac };
ORVALO_ENUM(AudioContainer, "",
           ORVALO_VARIANT(Mp3, "mp3"),
           ORVALO_VARIANT(Wav, "wav"),
           ORVALO_VARIANT(Flac, "flac"));

struct ExportFormat {
  AudioContainer container{};
  std::uint32_t sample_rate = 0;
  std::optional<std::uint32_t> kbps;

  bool operator==(const ExportFormat&) const = default;
};
ORVALO_RECORD(ExportFormat, " The file a narration is saved as.",
              ORVALO_FIELD(container),
              ORVALO_FIELD(sample_rate, " 24000, 44100 or 48000."),
              ORVALO_FIELD(kbps, " MP3 only: 128, 192 or 320."));

// The audio a narration chunk is asked for: MP3 at a bit rate and sample rate, or raw 16-bit
// signed little-endian mono samples ("pcm_s16le", no header) at a sample rate.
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

// Why a narration chunk has no audio: the voice service failed (with its message), refused the
// sign-in, or cannot narrate this request (narration unavailable, or an answer that is not the
// audio that was asked for).
struct NarrationError {
  enum class Kind { Failed, SignedOut, Unavailable };
  Kind kind = Kind::Failed;
  std::string message;  // Failed only

  static NarrationError failed(std::string message) { return {Kind::Failed, std::move(message)}; }
  static NarrationError signed_out() { return {Kind::SignedOut, {}}; }
  static NarrationError unavailable() { return {Kind::Unavailable, {}}; }
  bool operator==(const NarrationError&) const = default;
};

}  // namespace orvalo::narration
