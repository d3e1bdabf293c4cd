/*
 * Decodes a whole speech file to mono, turns it into a list of level frames and then sends that
 * list out, paced by sleeps, on one detached thread. Preparation finishes before the first event
 * leaves. The playback steers the emission loop only through atomics in the shared link, pause and
 * rate objects, so neither side waits for the other.
 */
#include "tts/speech_level_meter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <thread>

#include "logging/log.h"
#include "logging/panic.h"
#include "shell/emitter.h"

namespace orvalo::tts {
namespace {

using namespace std::chrono_literals;
constexpr std::string_view kMeterTarget = "orvalo_app_lib::tts::meter";

void send(const MeterEmission& m, const SpeechLevels& levels) {
  if (!m.emitter) return;
  const nlohmann::json payload(levels);
  m.emitter->emit("mic-level", payload);
  if (m.overlay_window) m.emitter->emit_to("recording_overlay", "mic-level", payload);
}

void fall_to_silence(const MeterEmission& m, core::Sleeper& sleeper) {
  const SpeechLevels zeros{};
  for (int i = 0; i < kMeterFallFrames; ++i) {
    send(m, zeros);
    sleeper.sleep_for(16ms);
  }
}

}  // namespace

std::vector<SpeechLevels> speech_level_frames(std::span<const float> mono, std::uint32_t rate) {
  std::vector<SpeechLevels> frames;
  // A rate below 60 would make the hop zero, and the division for count would then fail.
  if (mono.size() < kMeterWindow || rate <= 59) return frames;
  audio_toolkit::audio::AudioVisualizer visualizer(rate, kMeterWindow, 80.0f, 8000.0f);
  // Truncated to whole samples: 735 at 44100 Hz, 367 at 22050 Hz. Samples after the last full hop
  // give no frame.
  const std::size_t hop = rate / kMeterFramesPerSecond;
  const std::size_t count = mono.size() / hop;
  frames.reserve(count);
  SpeechLevels last{};
  for (std::size_t j = 0; j < count; ++j) {
    if (auto levels = visualizer.feed(mono.subspan(j * hop, hop))) last = *levels;
    frames.push_back(last);
  }
  return frames;
}

std::vector<SpeechLevels> prepare_speech_levels(std::vector<std::uint8_t> bytes, const DecodeAudio& decode) {
  auto source = decode(std::move(bytes));
  if (!source) return {};
  auto& s = **source;
  const std::uint16_t channels = std::max<std::uint16_t>(s.channels(), 1);
  std::vector<float> mono;
  float sum = 0.0f;
  std::uint16_t in_frame = 0;
  while (auto x = s.next()) {
    sum += *x;
    if (++in_frame == channels) {
      mono.push_back(sum / channels);
      sum = 0.0f;
      in_frame = 0;
    }
  }
  if (in_frame > 0) mono.push_back(sum / channels);
  return speech_level_frames(mono, s.sample_rate());
}

void emit_speech_levels(const std::vector<SpeechLevels>& frames, const MeterEmission& m) {
  if (frames.empty() || !m.link) return;
  core::RealSleeper real;
  core::Sleeper& sleeper = m.sleeper ? *m.sleeper : real;
  std::size_t index = 0;
  double position = 0.0;
  while (!m.link->done.load()) {
    // Tested before the seek, so a seek made during a pause stays in the link until playback
    // resumes.
    if (m.paused && m.paused->value.load()) {
      sleeper.sleep_for(50ms);
      continue;
    }
    // The exchange takes and clears the request in one step, so a seek stored just afterwards is
    // kept for the next pass. 1500 ms gives frame 90.
    if (const auto t = m.link->seek.exchange(kNone64); t != kNone64) {
      position = static_cast<double>(t) * kMeterFramesPerSecond / 1000.0;
      index = static_cast<std::size_t>(std::floor(position));
    } else {
      send(m, frames[index]);
      sleeper.sleep_for(16ms);
      // The fraction stays in position: rate 150 sends frames 0, 1, 3, 4, 6, and rate 50 sends
      // each frame twice.
      position += (m.rate ? m.rate->value.load() : 100) / 100.0;
      index = static_cast<std::size_t>(std::floor(position));
    }
    // A seek past the end also lands here and ends the meter; a later seek back does not revive
    // it.
    if (index >= frames.size()) {
      fall_to_silence(m, sleeper);
      return;
    }
  }
}

void start_speech_level_meter(std::vector<std::uint8_t> bytes, DecodeAudio decode, MeterEmission meter) {
  try {
    std::thread([bytes = std::move(bytes), decode = std::move(decode), meter = std::move(meter)]() mutable {
      logging::guarded("speech-level-meter", [&] {
        const auto frames = prepare_speech_levels(std::move(bytes), decode);
        emit_speech_levels(frames, meter);
      });
    }).detach();
  } catch (const std::system_error& e) {
    logging::warn(kMeterTarget, "tts: level meter thread could not start: {}", e.what());
  }
}

}  // namespace orvalo::tts
