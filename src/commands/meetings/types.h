// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description).
// Plain data; safe to copy between threads.
#pragma once

#include "core/json/codec.h"
#include "managers/meeting/shared_records.h"

// The meeting recorder's records that the meeting commands answer; their command-boundary
// descriptions are written here, beside the commands (found through the records' namespace).
namespace orvalo::managers::meeting {

ORVALO_RECORD(MeetingOverlayState, " Live meeting state for the notch's first paint after a (re)mount.",
              ORVALO_FIELD(active),
              ORVALO_FIELD(paused),
              ORVALO_FIELD(recorded_ms));

ORVALO_RECORD(GranolaImportReport, "",
              ORVALO_FIELD(imported),
              ORVALO_FIELD(skipped),
              ORVALO_FIELD(total_found));

}  // namespace orvalo::managers::meeting

namespace orvalo::commands::meetings {

using managers::meeting::GranolaImportReport;
using managers::meeting::MeetingOverlayState;

}  // namespace orvalo::commands::meetings
