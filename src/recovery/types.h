// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description).
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>

#include "core/json/codec.h"

namespace orvalo::recovery {

namespace json = ::orvalo::core::json;

struct RecoveryInfo {
  float duration_secs = 0;
  double saved_at_ms = 0;

  bool operator==(const RecoveryInfo&) const = default;
};
ORVALO_RECORD(RecoveryInfo, "",
              ORVALO_FIELD(duration_secs),
              ORVALO_FIELD(saved_at_ms, " Unix epoch milliseconds of when the recording was saved."));

}  // namespace orvalo::recovery
