// The Quick Ask speech stream: one per Quick Ask turn. Text is pushed as it becomes available,
// each piece is split into speech chunks whose synthesis starts at once (one cancellable task per
// chunk), and one player task plays the chunks strictly in queue order while the agent panel shows
// each chunk's text and "read-aloud-chunk" lets the page follow the words.
//
//   auto speech = std::make_shared<tts::QuickAskSpeech>(deps, /*quick_chunks=*/on_device);
//   tts::start_quick_ask_player(speech);                 // run_quick_ask_speech as a task
//   tts::quick_ask_reply_in_panel(*speech, "On it.");     // any number of pushes
//   auto spoken = tts::finish_quick_ask_speech(*speech);  // no more text; waits for the player
//
// Who builds the deps (the Quick Ask voice) decides where speech comes from and what stopping
// means; this module only orders, cancels and reports. The stream's mutex guards the queue, the
// totals and `finished`, and is never held while waiting for synthesis or playback. Pushes and
// finishing are safe from any thread; the player is one task.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/task.h"
#include "tts/speech_audio.h"

namespace orvalo::tts {

using ChunkSynthesis = core::TaskHandle<std::expected<SpeechAudio, std::string>>;

struct QuickAskSpeechDeps {
  // Where chunk syntheses and the player run (the blocking pool). Required.
  core::TaskSpawner spawn;
  // Splits pushed text into speech chunks (quick-start sizes when the flag is set). Required.
  std::function<std::vector<std::string>(std::string_view text, bool quick_start)> chunk;
  // Synthesises one chunk; `continuation` for every chunk after the stream's first. Required.
  std::function<std::expected<SpeechAudio, std::string>(const std::string& text, bool continuation,
                                                        const core::CancelToken& cancel)>
      synthesize;
  // Plays one chunk's audio, blocking until it has played or was stopped. Required.
  std::function<std::expected<void, std::string>(std::vector<std::uint8_t> audio)> play;
  // True once speech has been stopped (the stop flag, or a newer speech took over).
  std::function<bool()> stopped;
  // Sends one agent-panel message ({"type": "text", ...}).
  std::function<void(nlohmann::json)> panel;
  // Emits "read-aloud-chunk" to every window.
  std::function<void(nlohmann::json)> emit_chunk;
  // Reports seconds of speech heard.
  std::function<void(double)> emit_seconds;
  // The end of the speech: releases the speech-active flag and the media pause it holds.
  std::function<void()> on_end;
};

class QuickAskSpeech {
 public:
  QuickAskSpeech(QuickAskSpeechDeps deps, bool quick_chunks) : deps_(std::move(deps)), quick_chunks_(quick_chunks) {}
  QuickAskSpeech(const QuickAskSpeech&) = delete;
  QuickAskSpeech& operator=(const QuickAskSpeech&) = delete;
  ~QuickAskSpeech();

  bool quick_chunks() const { return quick_chunks_; }
  const QuickAskSpeechDeps& deps() const { return deps_; }

 private:
  friend void quick_ask_reply_in_panel(QuickAskSpeech& speech, std::string_view text);
  friend std::expected<void, std::string> run_quick_ask_speech(QuickAskSpeech& speech);
  friend void start_quick_ask_player(const std::shared_ptr<QuickAskSpeech>& speech);
  friend std::expected<void, std::string> finish_quick_ask_speech(QuickAskSpeech& speech);

  struct Pending {
    ChunkSynthesis synthesis;
    std::uint64_t word_offset = 0;
    std::uint64_t word_count = 0;
    std::uint64_t chunk_index = 0;
  };

  QuickAskSpeechDeps deps_;
  const bool quick_chunks_;

  std::mutex mutex_;               // guards the five below
  std::condition_variable wake_;   // a chunk was queued or the stream finished
  std::deque<Pending> queue_;
  std::uint64_t words_queued_ = 0;
  std::uint64_t chunks_queued_ = 0;
  bool finished_ = false;      // no more text (finish_quick_ask_speech)
  bool speech_ended_ = false;  // the player is done: drained, stopped or failed

  std::mutex player_mutex_;  // guards the player's handle
  std::optional<core::TaskHandle<std::expected<void, std::string>>> player_;
};

// Queues `text` (trimmed; empty is ignored) for speaking: each chunk with words is shown in the
// panel and its synthesis started at once. Once the player has ended (a chunk failed, or speech
// was stopped) the chunks are still shown, and no longer spoken. Ignored once the stream is
// finished. Never fails.
void quick_ask_reply_in_panel(QuickAskSpeech& speech, std::string_view text);
// The player: plays queued chunks in order until the stream is finished and drained, speech is
// stopped or a chunk fails; then cancels what is left and ends the speech. The last error, if any.
std::expected<void, std::string> run_quick_ask_speech(QuickAskSpeech& speech);
// Starts run_quick_ask_speech as a task (with deps.spawn) and keeps its handle in the stream.
void start_quick_ask_player(const std::shared_ptr<QuickAskSpeech>& speech);
// Marks the stream finished and waits for the player: its result, or "speech task failed: {}".
// Success at once when no player was started or it was already waited for.
std::expected<void, std::string> finish_quick_ask_speech(QuickAskSpeech& speech);

// Seconds of speech a chunk stands for: the last mark's "t1" / 1000 when the marks are an array
// whose last element is an object with a non-negative integer "t1", else words / 2.5.
double spoken_seconds(const nlohmann::json& marks, std::uint64_t word_count);

}  // namespace orvalo::tts
