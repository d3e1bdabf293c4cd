// The paste of a finished dictation and the ways a transcript reaches the user when it cannot be
// pasted: the clipboard with an overlay notice, or the main window.
//
//   // dictation task, after the history commit (on failure to queue: paste_fallback_to_clipboard)
//   app.post_to_main([req = PasteRequest{outputs, text, start_app, steady_clock::now()}] {
//     paste_transcription(req);
//   });
//   show_last_dictation(*outputs);                       // tray item; after a failed commit
//
// The paste pastes only into the application that was in front when the recording started;
// otherwise the text goes to the clipboard ("overlay.appChangedCopied"). A failed paste falls
// back to the clipboard ("errors.pasteFailed"); a failed clipboard opens the main window with
// the text. Nothing is returned to the caller: the text is in the history already.
//
// Threads: paste_transcription on the main thread; the others on any thread. The copy notice
// starts one timer thread that hides the overlay 4 s later unless a recording runs then.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "actions/outputs.h"
#include "frontmost_app/frontmost_app.h"

namespace orvalo::actions {

inline constexpr std::string_view kPasteFallbackEvent = "paste-fallback";
inline constexpr std::string_view kShowLastTranscriptEvent = "show-last-transcript";
inline constexpr std::string_view kAppChangedCopiedKey = "overlay.appChangedCopied";
inline constexpr std::string_view kPasteFailedKey = "errors.pasteFailed";
inline constexpr std::chrono::seconds kCopyNoticeDuration{4};

// The arguments of both copy notices: the modifier key of the paste chord on this desktop.
nlohmann::json copy_notice_args();

struct PasteRequest {
  std::shared_ptr<const Outputs> outputs;  // the application
  std::string text;
  std::optional<frontmost_app::FrontmostApp> start_app;  // frontmost when the recording started
  std::chrono::steady_clock::time_point queued_at;
};

// Whether `current` is still the application the dictation started in (see the header).
bool same_target(const std::optional<frontmost_app::FrontmostApp>& start,
                 const std::optional<frontmost_app::FrontmostApp>& current);

// Main thread: pastes, or copies with a notice; records a successful paste for the correction
// tracker and starts the correction watcher when learn_words_from_edits is on.
void paste_transcription(const PasteRequest& request);

// Copies with confirmation; true when the text is on the clipboard ("paste-fallback" sent),
// false when it is not (the main window shows the text).
bool paste_fallback_to_clipboard(const Outputs& outputs, const std::string& text);

// Tray idle; copied: the overlay notice under `key`, hidden 4 s later unless recording;
// not copied: the overlay hidden at once.
void show_copy_notice(const std::shared_ptr<const Outputs>& outputs, bool copied, std::string_view key);

// The main window with `text` and no raw text.
void show_unpasted_transcript(const Outputs& outputs, const std::string& text);

// The main window with the history's recovery dictation ("" and no raw text when there is none);
// nothing without a history manager or when the history cannot be read (logged).
void show_last_dictation(const Outputs& outputs);

// Shows the main window, then sends "show-last-transcript" {text, raw_text} to it.
void emit_show_last_transcript(const Outputs& outputs, const std::string& text,
                               const std::optional<std::string>& raw_text);

}  // namespace orvalo::actions
