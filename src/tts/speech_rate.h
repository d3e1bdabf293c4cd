// The live speech rate as the reading panel and the Quick Ask answer set it: a factor clamped to
// 0.5 .. 3.0, held in SpeechRate as whole percent, and announced to every window as "tts-rate" so
// that the reading overlay re-anchors its word highlighting at once. Pure, plus one emission.
#pragma once

#include <cstdint>

namespace orvalo::shell {
class Emitter;
}

namespace orvalo::tts {

inline constexpr double kMinSpeechRate = 0.5;
inline constexpr double kMaxSpeechRate = 3.0;

// `rate` clamped to 0.5 .. 3.0 (not a number: 1.0).
double clamp_speech_rate(double rate);
// The clamped rate in percent, rounded to the nearest whole number, halves away from zero.
std::uint32_t speech_rate_percent(double rate);
// Sends "tts-rate" with `rate` as a JSON number in its shortest exact form (null when not finite)
// to every window.
void emit_tts_rate(shell::Emitter& emitter, double rate);

}  // namespace orvalo::tts
