/*
 * Turns a speed factor into a bounded whole percent, and sends the factor as given, unclamped, to
 * the windows.
 */
#include "tts/speech_rate.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "shell/emitter.h"

namespace orvalo::tts {

double clamp_speech_rate(double rate) {
  // std::clamp would hand NaN back, and lround has no usable result for it.
  if (std::isnan(rate)) return 1.0;
  return std::clamp(rate, kMinSpeechRate, kMaxSpeechRate);
}

std::uint32_t speech_rate_percent(double rate) {
  return static_cast<std::uint32_t>(std::lround(clamp_speech_rate(rate) * 100.0));
}

void emit_tts_rate(shell::Emitter& emitter, double rate) {
  emitter.emit("tts-rate", std::isfinite(rate) ? nlohmann::json(rate) : nlohmann::json(nullptr));
}

}  // namespace orvalo::tts
