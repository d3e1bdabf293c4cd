// The audio of the latest read-aloud session, kept for export: one entry per chunk of the session,
// empty until that chunk's audio arrives and fits under the cap. Registered once (empty) in the
// shell's shared state at start-up; the session empties and resizes it when it starts. Lock
// `mutex` for every use, and only briefly (reset, or checking and copying one chunk).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/guarded.h"

namespace orvalo::read_aloud {

// The most audio one session keeps for export, in bytes (a total of exactly this is kept).
inline constexpr std::size_t kSessionAudioCap = 52'428'800;

struct ReadAloudSessionAudio : core::Guarded<std::vector<std::optional<std::vector<std::uint8_t>>>> {};

}  // namespace orvalo::read_aloud
