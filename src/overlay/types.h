// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description).
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>

#include "core/json/codec.h"

namespace orvalo::overlay {

namespace json = ::orvalo::core::json;

// The members end in an underscore, while the JSON keys are plain "from" and "to"; a page must use
// the latter.
struct CorrectionCardData {
  std::string from_;
  std::string to_;

  bool operator==(const CorrectionCardData&) const = default;
};
// The quoted text is an argument of the macro, not a C++ comment, so editing it changes what the
// type description is built from.
ORVALO_RECORD(CorrectionCardData, " The proposed dictionary entry shown in the correction card.",
              ORVALO_FIELD_AS(from_, "from"),
              ORVALO_FIELD_AS(to_, "to"));

// Every measure starts at 0, so a default-constructed frame describes no area at all.
struct MeetingNotchFrame {
  double width = 0;
  double height = 0;
  double notch_width = 0;
  double notch_height = 0;
  double wing_left = 0;

  // Compares the doubles exactly: widths of 200.0 and 200.1 make two different frames.
  bool operator==(const MeetingNotchFrame&) const = default;
};
// Members are listed by hand, so one added to the struct must be added here as well to appear in
// the JSON.
ORVALO_RECORD(MeetingNotchFrame, " The geometry the notch webview lays itself out from. Also what\n `meeting_notch_current_frame` hands back, so a webview that (re)mounts\n mid-meeting can ask instead of guessing.",
              ORVALO_FIELD(width),
              ORVALO_FIELD(height),
              ORVALO_FIELD(notch_width),
              ORVALO_FIELD(notch_height),
              ORVALO_FIELD(wing_left));

struct MeetingPromptData {
  // show_meeting_prompt treats only "detect" specially; a record with another mode is stored and
  // sent again even when it repeats the last one.
  std::string mode;
  std::string capture_mode;
  std::string kind;
  std::string display_name;
  // The unit depends on `mode`: 5 is five seconds for "ended" but five minutes for "upcoming".
  std::uint32_t seconds = 0;
  bool has_link = false;

  // Covers all six members, so it is stricter than the repeat test in show_meeting_prompt, which
  // looks at mode and kind alone.
  bool operator==(const MeetingPromptData&) const = default;
};
ORVALO_RECORD(MeetingPromptData, " Payload for the prompt window. `mode` is \"detect\" (call started — offer to record), \"ended\" (call left the active set — auto-stop countdown), \"idle\" (silent recording — still there?), or \"upcoming\" (calendar heads-up minutes before a scheduled meeting).",
              ORVALO_FIELD(mode),
              ORVALO_FIELD(capture_mode, json::kOptional, " App-wide capture mode (\"cloud\" | \"local\") the prompt seeds its per-meeting choice from. Sent rather than read in the overlay because this window has no settings access, and the backend already computes the effective mode."),
              ORVALO_FIELD(kind, " MeetingAppKind kebab-case id, e.g. \"slack\" (drives the brand icon)."),
              ORVALO_FIELD(display_name),
              ORVALO_FIELD(seconds, " Countdown length in seconds for \"ended\"; minutes-until-start for \"upcoming\"; idle minutes for \"idle\"; 0 for \"detect\"."),
              ORVALO_FIELD(has_link, json::kOptional, " \"upcoming\" only: the event carries a call link, so the primary action reads \"Join & record\" instead of \"Take notes\"."));

}  // namespace orvalo::overlay
