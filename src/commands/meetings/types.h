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
              ORVALO_FIELD(skipped, " Meetings already in the library, or parts of the export that could not be read"),
              ORVALO_FIELD(total_found),
              ORVALO_FIELD(failed, " Meetings read from the export that could not be written"),
              ORVALO_FIELD(failure, " Why the first failed meeting could not be written: \"disk_full\" | \"read_only\" |\n"
                                    " \"busy\" | \"write_failed\""));

}  // namespace orvalo::managers::meeting

namespace orvalo::commands::meetings {

using managers::meeting::GranolaImportReport;
using managers::meeting::MeetingOverlayState;

}  // namespace orvalo::commands::meetings
