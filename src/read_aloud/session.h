// A read-aloud session: speaks one text from start to end. It cleans and chunks the text, records
// the reading in the history, takes the speech turn (one speech at a time, media paused), then for
// each chunk awaits its speech (fetched one chunk ahead of playback), announces it and plays it,
// following the reading panel's jump, seek and stop requests on the playback control words.
//
//   auto done = read_aloud::read_aloud_session(app, selection);   // blocks until the end
//   if (!done) overlay_message_for(done.error());                  // "Sign in to use cloud Read Aloud", ...
//
// Events: "read-aloud-text" once, "read-aloud-buffering" true/false around each wait for audio,
// "read-aloud-chunk" before each chunk plays (every window); "history-updated",
// "read-aloud-audio-available" and "orvalo-read-aloud-seconds" to "main".
//
// Threading: the session blocks its caller (run it as a task on the blocking pool). Each chunk
// fetch is a cancellable task of its own (at most two exist: the awaited one and the prefetch);
// each playback runs on the session's own thread, which has nothing else to do meanwhile, so a
// chunk's audio goes to the player without a hand-off to another thread. While it waits for audio
// the session looks at stop and jump requests every 100 ms.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/task.h"
#include "frontmost_app/frontmost_app.h"
#include "tts/playback_state.h"
#include "tts/speech_audio.h"
#include "tts/speech_turn.h"

namespace orvalo::shell {
class App;
class Emitter;
}  // namespace orvalo::shell
namespace orvalo::settings {
class SettingsAccess;
struct AppSettings;
}  // namespace orvalo::settings
namespace orvalo::managers::history {
class HistoryManager;
}

namespace orvalo::read_aloud {

struct ReadAloudSessionAudio;

inline constexpr std::chrono::milliseconds kAudioPoll{100};

// The text as every reading speaks it and the chunks it is cut into: U+200B, U+200C, U+200D and
// U+FEFF removed, then clean_text_for_reading, then chunk_text_for_speech. A warm-up prepares
// with quick_start false, exactly like a cloud reading, so it requests the chunks the reading will.
struct PreparedReading {
  std::string text;
  std::vector<std::string> chunks;
};
PreparedReading prepare_reading(std::string_view text, bool quick_start);

// Maps (language, configured voice) to the cloud voice of a reading (tray::sync_read_aloud_voice).
using CloudVoiceResolver = std::function<std::string(const std::string& language, const std::string& voice)>;
// The voice a reading speaks with: in cloud mode the resolver's answer for `selected_language` and
// `tts_voice`, in on-device mode `tts_voice` as stored.
std::string reading_voice(const settings::AppSettings& settings, bool cloud_mode, const CloudVoiceResolver& resolve);

// Sends "orvalo-read-aloud-seconds" to "main" with `seconds` (null when not finite).
void emit_read_aloud_seconds(shell::Emitter& emitter, double seconds);

// One chunk's speech: (chunk text, voice, continuation, cancel token) -> audio and marks, or the
// synthesis error text.
using ChunkSynthesizer = std::function<std::expected<tts::SpeechAudio, std::string>(
    const std::string& text, const std::string& voice, bool continuation, const core::CancelToken& cancel)>;
// Plays one chunk (blocking) on the output device under the turn; an error text on failure.
using ChunkPlayer = std::function<std::expected<void, std::string>(
    std::vector<std::uint8_t> audio, const std::optional<std::string>& device, const tts::SpeechTurn& turn)>;

struct SessionDeps {
  std::shared_ptr<shell::Emitter> emitter;                      // null: no events
  settings::SettingsAccess* settings = nullptr;                 // null: the settings store
  std::shared_ptr<managers::history::HistoryManager> history;   // null: no history row
  std::shared_ptr<ReadAloudSessionAudio> session_audio;         // null: nothing kept for export
  tts::PlaybackControls controls;
  ChunkSynthesizer synthesize;                                  // required
  ChunkPlayer play;                                             // required
  CloudVoiceResolver cloud_voice;                               // null: the configured voice
  std::function<bool()> needs_sign_in;                          // null: tts::cloud_voice_needs_sign_in
  std::function<frontmost_app::FrontmostApp()> frontmost;       // null: frontmost_app_snapshot()
  core::TaskSpawner spawn;                                      // the fetches; null: threads
  const core::Clock* clock = nullptr;                           // null: the system clock
  // The 100 ms polls while waiting for audio; null: a real wait that ends when the audio arrives.
  core::Sleeper* poll_sleeper = nullptr;
  // The hand-off wait and the media hold of the speech turn (see tts::SpeechTurn).
  std::shared_ptr<core::Sleeper> turn_sleeper;
  std::function<void()> hold_media, release_media;
};

// Runs the session to its end. Ok when the text was spoken, was stopped, when `tts_provider` is
// none or when the text has no chunk; otherwise the first failure's text: "Sign in to use cloud
// Read Aloud", "TTS fetch task failed: {}", "TTS playback task failed: {}", or the synthesis's or
// playback's own text unchanged. Every end restores the turn (flags, media) and clears jumps.
std::expected<void, std::string> read_aloud_session(const SessionDeps& deps, const std::string& text);
// The same wired to the application: its emitter, state, history, runtime and speech output.
std::expected<void, std::string> read_aloud_session(shell::App& app, const std::string& text);

// The application's deps (what the overload above uses), for callers that run sessions.
SessionDeps session_deps_for(shell::App& app);

}  // namespace orvalo::read_aloud
