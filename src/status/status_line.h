// The answer of the `status` mode: the state label, icon and tooltip of a runtime state, and the
// compact JSON record status bars read ({"text","alt","class","tooltip"}, in that order), or the
// bare label in the text format. Pure functions; safe from any thread.
//
//   std::string answer = status::render_status(status::read_live_runtime_state(), text_format);
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "status/runtime_state.h"

namespace orvalo::status {

// A JSON record longer than this is refused (one of exactly this size is kept).
inline constexpr std::size_t kMaxStatusLineBytes = 4096;
// What is printed when even the record without a tooltip is too long.
inline constexpr std::string_view kStatusErrorLine = R"({"text":"","alt":"error","class":"error","tooltip":""})";
// The icons (Material Design Icons private-use characters, as UTF-8).
inline constexpr std::string_view kIconMicrophone = "\xF3\xB0\x8D\xAC";     // U+F036C: idle, recording
inline constexpr std::string_view kIconMicrophoneOff = "\xF3\xB0\x8D\xAD";  // U+F036D: stopped
inline constexpr std::string_view kIconBusy = "\xF3\xB0\x94\x9F";           // U+F051F: any other phase

// The state the mode shows when no live state is found: a fresh record whose phase is "stopped".
RuntimeState stopped_state();

// The phase, except that an idle state with an active meeting is "meeting" or "meeting_paused".
std::string state_label(const RuntimeState& state);

// The icon chosen by the phase (not by the label).
std::string_view status_icon(std::string_view phase);

// "Orvalo is not running" for the label "stopped"; else "Orvalo — ready" (idle) or "Orvalo — "
// and the phase, then while a meeting is active a line feed and "meeting recording" or
// "meeting paused", followed by " — m:ss" once anything has been recorded.
std::string status_tooltip(const RuntimeState& state);

// The compact record for `state` with this label and tooltip; nullopt when it is longer than
// kMaxStatusLineBytes.
std::optional<std::string> status_line_json(const RuntimeState& state, std::string_view label,
                                            std::string_view tooltip);

// The answer without its line end: the label (text format) or the JSON record, with the tooltip
// left empty when the record would be too long and kStatusErrorLine when even that is too long.
// No state means stopped_state().
std::string render_status(const std::optional<RuntimeState>& state, bool text_format);

}  // namespace orvalo::status
