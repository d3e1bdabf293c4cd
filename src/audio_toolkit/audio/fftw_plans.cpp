/*
 * Gives every caller the same mutex, constructed thread-safely on first call.
 */
#include "audio_toolkit/audio/fftw_plans.h"

namespace orvalo::audio_toolkit::audio {

std::mutex& fftw_planner_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace orvalo::audio_toolkit::audio
