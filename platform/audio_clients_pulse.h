// The sound server's clients as PulseAudio lists them: which processes record (source outputs)
// and play (sink inputs), by their `application.process.id` property. One short conversation on
// a main loop of its own, over within the time limit. Blocking; safe from any thread.
#pragma once

#include <chrono>
#include <optional>

#include "platform/call_evidence.h"

namespace orvalo::platform {

// None when the server cannot be reached or did not answer both lists within `limit`.
std::optional<AudioClients> pulse_audio_clients(std::chrono::milliseconds limit);

}  // namespace orvalo::platform
