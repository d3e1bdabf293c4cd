// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description).
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>

#include "core/json/codec.h"

namespace orvalo::managers::smart_commands {

namespace json = ::orvalo::core::json;

struct SmartCommandsModelInfo {
  bool is_downloaded = false;
  bool is_loaded = false;
  bool is_downloading = false;
  std::uint64_t size_mb = 0;

  bool operator==(const SmartCommandsModelInfo&) const = default;
};
ORVALO_RECORD(SmartCommandsModelInfo, " Model status info for the frontend",
              ORVALO_FIELD(is_downloaded),
              ORVALO_FIELD(is_loaded),
              ORVALO_FIELD(is_downloading),
              ORVALO_FIELD(size_mb));

}  // namespace orvalo::managers::smart_commands
