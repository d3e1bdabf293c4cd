// The Voice Lab's cache of voice previews (audio bytes by voice), registered once (empty) in the
// shell's shared state at start-up; lock `mutex` to use it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/guarded.h"

namespace orvalo::voice_lab {

struct VoiceLabPreviews : core::Guarded<std::map<std::string, std::vector<std::uint8_t>>> {};

}  // namespace orvalo::voice_lab
