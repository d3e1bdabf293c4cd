// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description).
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace orvalo::narration
