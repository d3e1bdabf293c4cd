// The speech playback control words: each one atomic word without a lock, registered once in the
// shell's shared state at start-up and shared by read aloud, narration, Quick Ask and the
// playback commands. A speech module looks them up by type and skips a word that is not
// registered. In the 64-bit words all bits set (kNone64) means none.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace orvalo::tts {

inline constexpr std::uint64_t kNone64 = ~std::uint64_t{0};

// The current speech playback must stop.
struct StopSpeaking {
  std::atomic<bool> value{false};
};
// Speech playback is paused.
struct SpeechPaused {
  std::atomic<bool> value{false};
};
// Milliseconds within the chunk being played to seek to; the player exchanges it for none.
struct SeekRequest {
  std::atomic<std::uint64_t> value{kNone64};
};
// The playback rate in percent (100 = normal); the player follows changes at once.
struct SpeechRate {
  std::atomic<std::uint32_t> value{100};
};
// A jump: chunk index in the high 32 bits, word index in the low 32 bits.
struct JumpRequest {
  std::atomic<std::uint64_t> value{kNone64};
};
// Milliseconds played within the current chunk.
struct Playhead {
  std::atomic<std::uint64_t> value{kNone64};
};
// The index of the chunk being played.
struct CurrentChunk {
  std::atomic<std::uint64_t> value{kNone64};
};

}  // namespace orvalo::tts

namespace orvalo::shell {
class StateMap;
}

namespace orvalo::tts {

// The seven words as one playback, a command or a starter reaches them; a word that was never
// registered is null and skipped.
struct PlaybackControls {
  std::shared_ptr<StopSpeaking> stop;
  std::shared_ptr<SpeechPaused> paused;
  std::shared_ptr<SeekRequest> seek;
  std::shared_ptr<SpeechRate> rate;
  std::shared_ptr<JumpRequest> jump;
  std::shared_ptr<Playhead> playhead;
  std::shared_ptr<CurrentChunk> chunk;

  // The words registered in `state`.
  static PlaybackControls from(const shell::StateMap& state);
  // A fresh set with every word present at its start value (tests, and callers without a shell).
  static PlaybackControls fresh();

  // The speech rate in percent; 100 when the word is missing.
  std::uint32_t rate_percent() const { return rate ? rate->value.load() : 100; }
  bool stop_requested() const { return stop && stop->value.load(); }
  bool is_paused() const { return paused && paused->value.load(); }
};

}  // namespace orvalo::tts
