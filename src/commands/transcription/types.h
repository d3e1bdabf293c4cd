// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description).
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/codec.h"

namespace orvalo::commands::transcription {

namespace json = ::orvalo::core::json;

struct ModelLoadStatus {
  bool is_loaded = false;
  std::optional<std::string> current_model;

  bool operator==(const ModelLoadStatus&) const = default;
};
ORVALO_RECORD(ModelLoadStatus, "",
              ORVALO_FIELD(is_loaded),
              ORVALO_FIELD(current_model));

}  // namespace orvalo::commands::transcription
