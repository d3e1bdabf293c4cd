// The audio of the current read-aloud session, kept so that a replay needs no new synthesis.
// Registered once (empty) in the shell's shared state at start-up; lock `mutex` to use it.
#pragma once

#include <vector>

#include "core/guarded.h"

namespace orvalo::read_aloud {

struct ReadAloudSessionAudio : core::Guarded<std::vector<float>> {};

}  // namespace orvalo::read_aloud
