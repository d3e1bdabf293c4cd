/*
 * Raises the stop flag, waits once, then puts each control that is present back to rest.
 */
#include "tts/wind_down.h"

#include <thread>

#include "core/clock.h"

namespace orvalo::tts {

void speech_wind_down(const PlaybackControls& controls, core::Sleeper* sleeper) {
  if (controls.stop) controls.stop->value.store(true);
  if (sleeper) sleeper->sleep_for(kWindDown);
  else std::this_thread::sleep_for(kWindDown);
  // Lowered after the wait: sooner, the flag could be gone before the playing speech looked at it.
  if (controls.stop) controls.stop->value.store(false);
  if (controls.jump) controls.jump->value.store(kNone64);
  if (controls.paused) controls.paused->value.store(false);
  if (controls.rate) controls.rate->value.store(100);
}

}  // namespace orvalo::tts
