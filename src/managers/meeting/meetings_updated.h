// The announcement that the meeting list changed: "meetings-updated" with a null payload to the
// window labelled "main" only. Callers send it after their database write; a send that fails is
// dropped. Safe from any thread (the emitter is).
#pragma once

#include <string_view>

#include "shell/emitter.h"

namespace orvalo::managers::meeting {

inline constexpr std::string_view kMeetingsUpdated = "meetings-updated";

// Does nothing without an emitter.
void emit_meetings_updated(shell::Emitter* emitter);

}  // namespace orvalo::managers::meeting
