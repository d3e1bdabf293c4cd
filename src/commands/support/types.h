// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description).
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>

#include "core/json/codec.h"

namespace orvalo::commands::support {

namespace json = ::orvalo::core::json;

struct ScrubReport {
  std::uint32_t files_changed = 0;
  std::uint32_t lines_scrubbed = 0;

  bool operator==(const ScrubReport&) const = default;
};
ORVALO_RECORD(ScrubReport, " What a scrub actually did, so the UI can say something true rather than\n \"done\" — a user who cannot see a number cannot tell a working button from a\n no-op, and this one's whole job is reassurance.",
              ORVALO_FIELD(files_changed, " Log files rewritten. Files with nothing to take out are left untouched."),
              ORVALO_FIELD(lines_scrubbed, " Lines that had something removed."));

}  // namespace orvalo::commands::support
