// Speech playback: plays one buffer of synthesised speech (the bytes of an MP3 or WAV file) on the
// output device the user chose and returns when it has been heard to its end, when it is told to
// stop, when a jump to another place of a read-aloud text is requested, or when the device stalls.
//
//   auto played = tts::play_tts_audio(app, std::move(mp3), settings.selected_output_device, &turn);
//   if (!played) ... played.error() ...     // "Failed to decode TTS audio: ...", "audio-stalled:Default"
//   else if (jump->value != kNone64) ...     // success: played out, stopped, or a jump
//
// The chain: decoded speech → TimeStretch (the speech rate, pitch kept) → SpeechLimiter (9.5 dB for
// WAV bytes, 4 dB otherwise) → a sink of the output stream. Every 50 ms the control loop publishes
// Playhead (and "tts-playhead" every fourth tick), ends when the sink is empty, watches for a stall
// (no progress for 5 s while not paused), obeys StopSpeaking (or a turn that was taken over),
// JumpRequest (left in place), SpeechPaused, SpeechRate and SeekRequest (taken, "tts-seeked"
// after it; a source that cannot seek is decoded again from the start and skipped to the target).
// "tts-audio-started" goes out once the sink holds the chain; the level meter runs beside it.
//
// Blocking: run it on a worker thread (the blocking pool); it sleeps between ticks.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "platform/audio.h"
#include "tts/playback_state.h"
#include "tts/speech_decoding.h"

namespace orvalo::shell {
class App;
class Emitter;
}  // namespace orvalo::shell

namespace orvalo::tts {

class SpeechTurn;

inline constexpr std::chrono::milliseconds kPlaybackTick{50};
inline constexpr std::chrono::seconds kStallLimit{5};
inline constexpr std::uint64_t kPlayheadEveryTicks = 4;

// The audio system speech plays on, when the application registers one in its state (tests of the
// built application); else playback uses the process's PulseAudio system.
struct SpeechAudioSystem {
  std::shared_ptr<platform::AudioSystem> audio;
};

struct PlaybackDeps {
  std::shared_ptr<platform::AudioSystem> audio;     // null: the process's PulseAudio system
  std::shared_ptr<shell::Emitter> emitter;          // null: no events
  PlaybackControls controls;
  bool overlay_window = false;                      // the meter also sends to "recording_overlay"
  const core::Clock* clock = nullptr;               // null: the system clock
  std::shared_ptr<core::Sleeper> sleeper;           // the ticks and the seek's wait; null: real sleeps
  std::shared_ptr<core::Sleeper> meter_sleeper;     // null: real sleeps
  DecodeAudio decode;                               // null: the platform's decoder
  bool level_meter = true;
};

// Plays `audio` on `device` (absent or "Default": the system default). Success when it played to
// its end, was stopped or a jump was requested; an error text for a device that cannot be opened
// (the output stream's texts), undecodable audio ("Failed to decode TTS audio: {}", nothing played
// or emitted) and a stall ("audio-stalled:" and the device label). With a `turn`, playback also
// stops once a newer speech has taken over from it.
std::expected<void, std::string> play_tts_audio(const PlaybackDeps& deps, std::vector<std::uint8_t> audio,
                                                const std::optional<std::string>& device,
                                                const SpeechTurn* turn = nullptr);
// The same with the application's controls, events and "recording_overlay" window.
std::expected<void, std::string> play_tts_audio(shell::App& app, std::vector<std::uint8_t> audio,
                                                const std::optional<std::string>& device,
                                                const SpeechTurn* turn = nullptr);

}  // namespace orvalo::tts
