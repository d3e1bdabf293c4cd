// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description).
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>

#include "core/json/codec.h"

namespace orvalo::commands::meetings {

namespace json = ::orvalo::core::json;

struct MeetingOverlayState {
  bool active = false;
  bool paused = false;
  std::uint64_t recorded_ms = 0;

  bool operator==(const MeetingOverlayState&) const = default;
};
ORVALO_RECORD(MeetingOverlayState, " Live meeting state for the notch's first paint after a (re)mount.",
              ORVALO_FIELD(active),
              ORVALO_FIELD(paused),
              ORVALO_FIELD(recorded_ms));

struct GranolaImportReport {
  std::uint32_t imported = 0;
  std::uint32_t skipped = 0;
  std::uint32_t total_found = 0;

  bool operator==(const GranolaImportReport&) const = default;
};
ORVALO_RECORD(GranolaImportReport, "",
              ORVALO_FIELD(imported),
              ORVALO_FIELD(skipped),
              ORVALO_FIELD(total_found));

}  // namespace orvalo::commands::meetings
