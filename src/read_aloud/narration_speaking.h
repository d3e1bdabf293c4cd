// Narration speaking: prepared lines spoken in the cloud narration voice (never the on-device
// one), chunk by chunk, with up to two chunk fetches running ahead of the chunk being played; and
// the pre-warming of such lines into the speech cache, one chunk at a time. A newer call of either
// supersedes an older one of the same kind (NARRATION_GENERATION, NARRATION_PREWARM_GENERATION);
// speaking and pre-warming do not cancel each other.
//
//   auto spoken = read_aloud::narrate_text(read_aloud::narration_deps_for(app), text, language);
//   const auto generation = read_aloud::NARRATION_PREWARM_GENERATION.fetch_add(1) + 1;
//   runtime.spawn_blocking([=] { read_aloud::prewarm_narration_chunks(deps, lines, language, generation); });
//
// A narration takes the speech turn (one speech at a time, media paused), sets NARRATION_SPEAKING
// and shows the overlay "speaking"; at its end, unless a newer narration superseded it, it clears
// NARRATION_SPEAKING, ends the turn (flags and media, when it still owns them) and hides the
// overlay unless it was stopped. Both block their caller; safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/task.h"
#include "tts/playback_state.h"
#include "tts/speech_audio.h"
#include "tts/speech_turn.h"

namespace orvalo::shell {
class App;
}
namespace orvalo::settings {
class SettingsAccess;
}

namespace orvalo::read_aloud {

inline std::atomic<std::uint64_t> NARRATION_GENERATION{0};
inline std::atomic<std::uint64_t> NARRATION_PREWARM_GENERATION{0};
// Chunk fetches kept running ahead of the chunk being played.
inline constexpr std::size_t kNarrationFetchesAhead = 2;

struct NarrationDeps {
  settings::SettingsAccess* settings = nullptr;  // null: the settings store
  tts::PlaybackControls controls;
  // (chunk, voice, language, cancel) -> speech from the cache or the speech worker
  // (tts::narration_speech); an error text on failure.
  std::function<std::expected<tts::SpeechAudio, std::string>(const std::string&, const std::optional<std::string>&,
                                                              const std::optional<std::string>&,
                                                              const core::CancelToken&)>
      fetch;
  // Plays one chunk (blocking) on the device under the turn.
  std::function<std::expected<void, std::string>(std::vector<std::uint8_t>, const std::optional<std::string>&,
                                                 const tts::SpeechTurn&)>
      play;
  std::function<void()> show_speaking, hide_overlay;  // null: nothing
  core::TaskSpawner spawn;                            // the fetch tasks; null: threads
  std::shared_ptr<core::Sleeper> turn_sleeper;        // the hand-off wait; null: a real one
  std::function<void()> hold_media, release_media;    // null: media_control's
};

// Speaks `text` (see the header). Ok when it was spoken, stopped, superseded, or blank (then
// nothing happens at all); the first fetch or playback error otherwise ("narration fetch task
// failed: {}" for a fetch task that did not run).
std::expected<void, std::string> narrate_text(const NarrationDeps& deps, const std::string& text,
                                              const std::optional<std::string>& language);
// Fetches the chunks of every line into the cache as pre-warm number `generation` (taken from
// NARRATION_PREWARM_GENERATION by the caller when it was asked for); only logs.
void prewarm_narration_chunks(const NarrationDeps& deps, const std::vector<std::string>& lines,
                              const std::optional<std::string>& language, std::uint64_t generation);

// The application's deps: its controls, overlay, runtime and speech output.
NarrationDeps narration_deps_for(shell::App& app);

}  // namespace orvalo::read_aloud
