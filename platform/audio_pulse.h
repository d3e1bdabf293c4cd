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

#include <chrono>
#include <memory>

#include "platform/audio.h"

namespace orvalo::platform {

// How long a call waits for the sound server's answer (the connection, a query, a stream being
// opened or started) before it fails with an Unavailable or StreamFailed error that says so.
inline constexpr std::chrono::milliseconds kSoundServerAnswerWait{5000};

// Never fails; a missing server shows as errors of the individual calls. Every wait on the server
// has a deadline: `answer_wait` for the connection ("failed to connect to the sound server: no
// answer within 5 s"), each query and each stream's opening and start; a feedback sound's length
// and `answer_wait` for its playing and its drain.
std::shared_ptr<AudioSystem> make_pulse_audio_system(std::chrono::milliseconds answer_wait = kSoundServerAnswerWait);

}  // namespace orvalo::platform
