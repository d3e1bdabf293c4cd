// What the sound server and the desktop's sound settings show of our streams: every connection
// carries the application's name, id and icon, every stream its role besides ("event" for the
// feedback sounds, "a11y" for speech read aloud, "production" for what we record), so the mixer
// lists them under Orvalo with its icon and role-based policies (ducking, corking) treat them
// as what they are.
//
//   pa_context* c = platform::new_pulse_context(api);
//   pa_stream* s = platform::new_pulse_stream(c, "Orvalo speech", &spec, platform::kPulseRoleSpeech);
#pragma once

#include <pulse/pulseaudio.h>

namespace orvalo::platform {

inline constexpr const char* kPulseRoleFeedback = "event";
inline constexpr const char* kPulseRoleSpeech = "a11y";
inline constexpr const char* kPulseRoleRecording = "production";

// A context named "Orvalo" with the application's properties; nullptr when libpulse cannot make one.
pa_context* new_pulse_context(pa_mainloop_api* api);

// A stream of `context` with the application's properties and the media role `role`.
pa_stream* new_pulse_stream(pa_context* context, const char* name, const pa_sample_spec* spec, const char* role);

}  // namespace orvalo::platform
