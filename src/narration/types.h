// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description), and the names of the request format and
// error of one cloud speech chunk (tts::synthesize_cloud), which stay inside the core.
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>

#include "core/json/codec.h"
#include "tts/speech_request.h"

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

// The request format and error of one cloud speech chunk belong to the speech client below this
// module; narration's synthesis speaks of them by these names.
using tts::NarrationError;
using tts::SpeechRequestFormat;

}  // namespace orvalo::narration
