// The PulseAudio implementation of `AudioSystem`: one threaded main loop and one context per
// object, connected on first use to the user's sound server (PULSE_SERVER or the per-user socket
// under XDG_RUNTIME_DIR) and reconnected when the server went away.
//
// Mapping: input devices are the server's sources except the monitors of sinks (a device asked for
// by its id, such as the default source, is found among the monitors too), output devices are
// its sinks; a device's id is the PulseAudio name, its name the description; its only
// configuration is its native sample format. Input streams do not follow a device that
// goes away (they fail instead, reported as device lost). The system output capture records the
// default sink's monitor source. Output streams are playback streams whose write callback pulls
// (tlength = the fixed buffer, when one is asked for); a sink's default output configuration is
// its sample spec, and it supports U8, I16, I32 and F32 (24-bit is refused). Stream callbacks
// run on the main-loop thread.
#pragma once

#include <memory>

#include "platform/audio.h"

namespace orvalo::platform {

// Never fails; a missing server shows as errors of the individual calls.
std::shared_ptr<AudioSystem> make_pulse_audio_system();

}  // namespace orvalo::platform
