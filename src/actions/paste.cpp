/*
 * Gets a finished transcript to the user by trying one route after another: a paste into the
 * application the dictation began in, the clipboard with an overlay notice, and last the main
 * window. paste_transcription chooses the first route, and a failure hands the same text on to
 * paste_fallback_to_clipboard and from there to show_unpasted_transcript. show_last_dictation goes
 * straight to the window with a text loaded from the history. Effects on the overlay, tray,
 * clipboard and windows run through the callbacks in Outputs.
 */
#include "actions/paste.h"

#include <fmt/format.h>

#include "correction_tracker/types.h"
#include "logging/log.h"
#include "managers/history/manager.h"

namespace orvalo::actions {
namespace {

using frontmost_app::FrontmostApp;

std::string optional_text(const std::optional<std::string>& value) {
  return value ? fmt::format("Some(\"{}\")", *value) : "None";
}

// "Some(...)" for each of name, bundle and pid of a present application, "None" three times for
// an absent one.
std::string described(const std::optional<FrontmostApp>& app) {
  if (!app) return "None None pid None";
  return fmt::format("{} {} pid Some({})", optional_text(app->name), optional_text(app->bundle_id), app->pid);
}

}  // namespace

nlohmann::json copy_notice_args() {
  // The paste chord here is Control+V, so the notices name Ctrl.
  return nlohmann::json{{"modifier", "Ctrl"}};
}

bool same_target(const std::optional<FrontmostApp>& start, const std::optional<FrontmostApp>& current) {
  // An unknown start leaves nothing to compare, so the paste goes ahead. A known start with an
  // unknown current application counts as a change.
  if (!start) return true;
  if (!current) return false;
  if (current->pid == start->pid) return true;
  // A new pid still matches when the bundle ids agree, as when the application was restarted: pid
  // 100 and pid 200 with the same id are one target. Missing or empty ids prove nothing, so such
  // applications match by pid alone.
  return start->bundle_id && current->bundle_id && !start->bundle_id->empty() &&
         *start->bundle_id == *current->bundle_id;
}

void paste_transcription(const PasteRequest& request) {
  const auto& outputs = request.outputs;
  // Read first, every time: the user may have moved on while the dictation was processed.
  const std::optional<FrontmostApp> current = outputs->frontmost();
  if (!same_target(request.start_app, current)) {
    logging::warn(kLogTarget,
                  "Dictation target changed during processing (started in {}, now {}); copying result instead of "
                  "pasting into another app",
                  described(request.start_app), described(current));
    const bool copied = paste_fallback_to_clipboard(*outputs, request.text);
    show_copy_notice(outputs, copied, kAppChangedCopiedKey);
    return;
  }

  if (auto pasted = outputs->paste_text(request.text, true); !pasted) {
    logging::error(kLogTarget, "Failed to paste transcription: {}", pasted.error());
    const bool copied = paste_fallback_to_clipboard(*outputs, request.text);
    show_copy_notice(outputs, copied, kPasteFailedKey);
    return;
  }

  // Measured from queued_at, so the wait in the main thread's queue is included as well as the
  // paste.
  const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - request.queued_at);
  logging::debug(kLogTarget, "Text pasted successfully in {:.3f}ms", elapsed.count());
  outputs->hide_overlay();
  outputs->set_tray_idle();

  // Both an unset callback and a null slot skip the record; the paste itself already counts as
  // done.
  if (auto slot = outputs->last_paste ? outputs->last_paste() : nullptr) {
    std::lock_guard lock(slot->mutex);
    slot->value = correction_tracker::LastPaste{request.text, std::chrono::steady_clock::now()};
    logging::info(kLogTarget, "correction_tracker: recorded paste ({} chars)", request.text.size());
  }

  const bool learn = outputs->settings().learn_words_from_edits;
  logging::info(kLogTarget, "correction_tracker: learn_words_from_edits = {}", learn);
  if (learn && outputs->observe_focused_field) {
    (void)outputs->post_to_main(outputs->observe_focused_field);  // a failure to queue is ignored
  }
}

bool paste_fallback_to_clipboard(const Outputs& outputs, const std::string& text) {
  if (auto copied = outputs.copy_text_confirmed(text); !copied) {
    logging::error(kLogTarget, "Clipboard fallback also failed: {}. Text is saved in history.", copied.error());
    // The window opens here, before the caller passes the false result to show_copy_notice, which
    // then has only the overlay to hide.
    show_unpasted_transcript(outputs, text);
    return false;
  }
  logging::info(kLogTarget, "Paste failed — transcription copied to clipboard as fallback");
  outputs.emit_all(kPasteFallbackEvent, nullptr);
  return true;
}

void show_copy_notice(const std::shared_ptr<const Outputs>& outputs, bool copied, std::string_view key) {
  outputs->set_tray_idle();
  if (!copied) {
    outputs->hide_overlay();  // the main window shows the text already
    return;
  }
  outputs->show_overlay_error(key, copy_notice_args());
  // The lambda holds its own shared_ptr, which keeps Outputs alive through the sleep even if the
  // caller has dropped its copy.
  outputs->spawn([outputs] {
    outputs->sleeper->sleep_for(kCopyNoticeDuration);
    const std::optional<bool> recording = outputs->is_recording();
    // Asked after the sleep, because a recording begun meanwhile owns the overlay. An unknown
    // state counts as not recording, so the notice cannot stay up for lack of an answer.
    if (!recording.value_or(false)) outputs->hide_overlay();
  });
}

void show_unpasted_transcript(const Outputs& outputs, const std::string& text) {
  emit_show_last_transcript(outputs, text, std::nullopt);
}

void show_last_dictation(const Outputs& outputs) {
  auto history = outputs.history();
  if (!history) return;
  auto found = history->recovery_dictation();
  if (!found) {
    logging::error(kLogTarget, "Failed to load last dictation for recovery: {}", found.error().message);
    return;
  }
  // The outer result tells whether the history could be read, the inner one whether it held a
  // dictation. With none, the window still opens, on an empty text.
  if (*found) emit_show_last_transcript(outputs, (*found)->text, (*found)->raw_text);
  else emit_show_last_transcript(outputs, "", std::nullopt);
}

void emit_show_last_transcript(const Outputs& outputs, const std::string& text,
                               const std::optional<std::string>& raw_text) {
  outputs.show_main_window();
  // raw_text is sent as an explicit JSON null when absent, so the payload has both keys either
  // way.
  nlohmann::json payload = {{"text", text}, {"raw_text", raw_text ? nlohmann::json(*raw_text) : nlohmann::json(nullptr)}};
  outputs.emit_to_main(kShowLastTranscriptEvent, payload);
}

}  // namespace orvalo::actions
