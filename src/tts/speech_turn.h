// One speech at a time. Every starter of a speech (a read-aloud session, narration speaking, a
// spoken Quick Ask answer) takes a SpeechTurn before it plays and keeps it until its speech ends:
//
//   tts::SpeechTurn turn = tts::SpeechTurn::take(app.state(), {.rate_percent = settings_rate});
//   for (auto& chunk : chunks) {
//     if (turn.should_stop()) break;                                  // stop_speaking, or a newer speech
//     auto played = tts::play_tts_audio(app, chunk.audio, device, &turn);
//     ...
//   }
//   turn.end();                                                       // or let it go out of scope
//
// take(): draws the next ownership number and sets overlay::TTS_PLAYING. When a speech was already
// playing it sets StopSpeaking and waits 150 ms; the older speech also stops by itself as soon as
// it sees that it is no longer the current owner (its should_stop(), and its playback on the next
// 50 ms tick). Then it resets the controls (StopSpeaking false, SpeechPaused false, JumpRequest
// none; SpeechRate to `rate_percent` when given) and, with `hold_media`, holds the media pause:
// one hold for the whole run of speeches that follow one another, taken by the first and handed on.
//
// end(): only the current owner clears TTS_PLAYING and releases the media hold; an older speech
// that was taken over leaves both to the speech that replaced it. Every method is safe from any
// thread; take() blocks only for the 150 ms wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/clock.h"
#include "tts/playback_state.h"

namespace orvalo::shell {
class StateMap;
}

namespace orvalo::tts {

// The number of the current speech owner (0 before the first); only SpeechTurn changes it.
inline std::atomic<std::uint64_t> SPEECH_OWNER{0};

inline constexpr std::chrono::milliseconds kSpeechHandOffWait{150};

struct SpeechTurnDeps {
  PlaybackControls controls;
  std::shared_ptr<core::Sleeper> sleeper;   // the hand-off wait; null: a real sleep
  // The media pause (default: media_control's, speaking, with the stored settings).
  std::function<void()> hold_media;
  std::function<void()> release_media;
};

struct SpeechTurnOptions {
  bool hold_media = true;
  std::optional<std::uint32_t> rate_percent;
};

class SpeechTurn {
 public:
  // Takes the turn with the controls registered in `state` and the default media pause.
  static SpeechTurn take(const shell::StateMap& state, SpeechTurnOptions options = {});
  static SpeechTurn take(SpeechTurnDeps deps, SpeechTurnOptions options = {});

  SpeechTurn(SpeechTurn&& other) noexcept;
  SpeechTurn& operator=(SpeechTurn&&) = delete;
  SpeechTurn(const SpeechTurn&) = delete;
  ~SpeechTurn();

  std::uint64_t number() const { return number_; }
  // No newer speech has taken over.
  bool current() const { return !ended_ && SPEECH_OWNER.load() == number_; }
  // StopSpeaking is set, or the turn is no longer current.
  bool should_stop() const;
  // Ends the turn (once; later calls do nothing).
  void end();

 private:
  SpeechTurn(SpeechTurnDeps deps, std::uint64_t number) : deps_(std::move(deps)), number_(number) {}

  SpeechTurnDeps deps_;
  std::uint64_t number_ = 0;
  bool ended_ = false;
};

}  // namespace orvalo::tts
