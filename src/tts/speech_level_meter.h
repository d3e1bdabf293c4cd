// The speech level meter: shows speech being played on the application's level bars. For every
// playback it decodes the speech a second time, computes one set of 16 band levels per 1/60 s of
// audio in advance (AudioVisualizer at the speech's rate, 2048 points, 80 .. 8000 Hz), then sends
// them as "mic-level" events in step with the playback: it follows the speech rate, holds while
// paused, jumps on seeks and ends with ten silent frames when it runs past the last one.
//
//   auto link = std::make_shared<tts::MeterLink>();
//   tts::start_speech_level_meter(bytes, decode, {.emitter = e, .overlay_window = true, .link = link, ...});
//   link->seek.store(1500);      // the playback seeked to 1.5 s
//   link->done.store(true);      // the playback returned: the meter ends at once, without zeros
//
// The meter thread is detached; the link and the shared values it holds are its only ties to the
// playback. Each frame goes to every window and, when the overlay window exists, once more to
// "recording_overlay".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio_toolkit/audio/visualizer.h"
#include "core/clock.h"
#include "tts/playback_state.h"
#include "tts/speech_decoding.h"

namespace orvalo::shell {
class Emitter;
}

namespace orvalo::tts {

using SpeechLevels = audio_toolkit::audio::AudioVisualizer::Levels;

// What one playback shares with its meter.
struct MeterLink {
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> seek{kNone64};  // a position in ms, or none
};

struct MeterEmission {
  std::shared_ptr<shell::Emitter> emitter;   // null: nothing is sent
  bool overlay_window = false;               // "recording_overlay" exists
  std::shared_ptr<MeterLink> link;
  std::shared_ptr<SpeechPaused> paused;      // may be null
  std::shared_ptr<SpeechRate> rate;          // may be null (rate 100)
  std::shared_ptr<core::Sleeper> sleeper;    // the 16 ms and 50 ms waits; null: real sleeps
};

inline constexpr std::size_t kMeterWindow = 2048;
inline constexpr std::size_t kMeterFramesPerSecond = 60;
inline constexpr int kMeterFallFrames = 10;

// One frame per complete 1/60 s hop of `mono` at `rate`: the levels the visualiser returned for
// that hop, else the previous frame's (zeros before the first). Empty when `mono` has fewer than
// 2048 samples or the rate is 59 Hz or less.
std::vector<SpeechLevels> speech_level_frames(std::span<const float> mono, std::uint32_t rate);

// Decodes `bytes`, mixes them to mono (each frame's sum over the channel count, a trailing
// partial frame divided by the full count) and cuts the frames; empty when undecodable.
std::vector<SpeechLevels> prepare_speech_levels(std::vector<std::uint8_t> bytes, const DecodeAudio& decode);

// The emission loop on the calling thread; returns when the frames ran out (after the fall to
// silence) or the link's done flag was set.
void emit_speech_levels(const std::vector<SpeechLevels>& frames, const MeterEmission& meter);

// Prepares and emits on a detached thread. A thread that cannot be started means no meter.
void start_speech_level_meter(std::vector<std::uint8_t> bytes, DecodeAudio decode, MeterEmission meter);

}  // namespace orvalo::tts
