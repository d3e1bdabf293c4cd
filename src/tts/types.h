// The speech module's plain records that lower floors share: a voice of the cloud voice catalogue.
// Their command-boundary descriptions (JSON form, type description) sit with the command records
// in commands/types.h. Plain data; safe to copy between threads.
#pragma once

#include <optional>
#include <string>

namespace orvalo::tts {

// One voice of the catalogue: its identifier, display name and locale ("en-US"), when known.
struct TtsVoiceOption {
  std::string id;
  std::string name;
  std::optional<std::string> locale;

  bool operator==(const TtsVoiceOption&) const = default;
};

}  // namespace orvalo::tts
