// The catalogue's record types: which engine runs a model, and one catalogue entry as it crosses
// the command boundary ("ModelInfo", keys in declaration order). The built-in entries and the
// rules that derive a custom entry's fields from its file live in catalogue.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.h"

namespace orvalo::managers::model {

// Which on-device engine runs a model; in JSON its name ("Whisper", ...).
enum class EngineType { Whisper, Parakeet, MoonshineStreaming };
ORVALO_ENUM(EngineType, "", ORVALO_VARIANT(Whisper, "Whisper"), ORVALO_VARIANT(Parakeet, "Parakeet"),
            ORVALO_VARIANT(MoonshineStreaming, "MoonshineStreaming"));

struct ModelInfo {
  std::string id;           // catalogue key; what `selected_model` stores
  std::string name;
  std::string description;
  std::string filename;     // file (single-file models) or folder (directory models) in the models folder
  std::optional<std::string> url;  // none for custom models
  std::uint64_t size_mb = 0;
  bool is_downloaded = false;
  bool is_downloading = false;
  std::uint64_t partial_size = 0;  // length of `<filename>.partial`, 0 when there is none
  bool is_directory = false;       // a folder of files, delivered as a .tar.gz archive
  EngineType engine_type = EngineType::Whisper;
  float accuracy_score = 0;
  float speed_score = 0;
  bool supports_translation = false;
  bool is_recommended = false;
  std::vector<std::string> supported_languages;
  bool is_custom = false;  // found in the models folder, not part of the catalogue
  std::string maker;       // in capitals; empty for custom models
};
ORVALO_RECORD(ModelInfo, "", ORVALO_FIELD(id), ORVALO_FIELD(name), ORVALO_FIELD(description), ORVALO_FIELD(filename),
              ORVALO_FIELD(url), ORVALO_FIELD(size_mb), ORVALO_FIELD(is_downloaded), ORVALO_FIELD(is_downloading),
              ORVALO_FIELD(partial_size), ORVALO_FIELD(is_directory), ORVALO_FIELD(engine_type),
              ORVALO_FIELD(accuracy_score), ORVALO_FIELD(speed_score), ORVALO_FIELD(supports_translation),
              ORVALO_FIELD(is_recommended), ORVALO_FIELD(supported_languages), ORVALO_FIELD(is_custom),
              ORVALO_FIELD(maker));

}  // namespace orvalo::managers::model
