// The wind-down a voice preview runs before it plays: the speech that is playing is told to stop,
// given 120 ms to end, and the playback controls go back to rest (StopSpeaking false, no jump,
// not paused, rate 100; no "tts-rate" event). A control that is not registered is skipped.
// Blocking (it sleeps); safe from any thread.
#pragma once

#include <chrono>

#include "tts/playback_state.h"

namespace orvalo::core {
class Sleeper;
}

namespace orvalo::tts {

inline constexpr std::chrono::milliseconds kWindDown{120};

// `sleeper` null: a real sleep.
void speech_wind_down(const PlaybackControls& controls, core::Sleeper* sleeper = nullptr);

}  // namespace orvalo::tts
