// Plain records of the meeting recorder that other modules pass on: the live state the notch
// paints and an import's counts. Their command-boundary descriptions are in
// commands/meetings/types.h. Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvalo::managers::meeting {

// The live meeting state the notch paints first after a (re)mount; also the "meeting-overlay"
// event's payload. Described at the command boundary in commands/meetings/types.h.
struct MeetingOverlayState {
  bool active = false;
  bool paused = false;
  std::uint64_t recorded_ms = 0;

  bool operator==(const MeetingOverlayState&) const = default;
};

// What an import from another application did: imported + skipped + failed = total_found.
// Skipped meetings were already in the library or could not be read from the export; failed ones
// were read but could not be written, for the reason `failure` names (the first one met:
// "disk_full", "read_only", "busy" or "write_failed"). Described in commands/meetings/types.h.
struct GranolaImportReport {
  std::uint32_t imported = 0;
  std::uint32_t skipped = 0;
  std::uint32_t total_found = 0;
  std::uint32_t failed = 0;
  std::optional<std::string> failure;

  bool operator==(const GranolaImportReport&) const = default;
};

}  // namespace orvalo::managers::meeting
