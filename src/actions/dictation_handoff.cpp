// Where the dictation task hands its text on: the polish decision before speech-to-text, then
// polish or clean-up and the fit to the caret, the snippet restore and the delivery (history
// commit before the paste). The delivery here is the short form (no counts, health or analytics
// yet): the history row, the recovery clear after a committed row, "transcription-result" and
// the paste posted to the main thread.
#include <chrono>

#include "actions/dictation_task.h"
#include "actions/dictation_polish.h"
#include "actions/dictation_text.h"
#include "actions/paste.h"
#include "logging/log.h"
#include "managers/history/manager.h"

namespace orvalo::actions {

bool decide_polish(const DictationDeps&, const DictationState& state) {
  return polish_on_for_dictation(state.settings, state.frontmost);
}

void finish_dictation(const DictationDeps& deps, DictationState& state) {
  const auto& out = deps.outputs;
  auto done = finish_text({.text = std::move(state.final_text),
                           .field = state.text_field,
                           .surface = state.surface,
                           .recording_secs = state.recording_seconds,
                           .polish_on = state.polish,
                           .cloud_result_used = state.cloud_result_used},
                          deps.polish_models);
  state.had_polish = done.had_polish;
  state.final_text = restore_snippet_placeholders(std::move(done.text), state.snippets);

  bool committed = false;
  if (auto history = out->history()) {
    managers::history::DictationRecord record;
    record.raw_text = state.raw_text_for_history.value_or(state.transcript);
    record.post_processed_text = state.final_text;
    if (state.frontmost) record.app = managers::history::TargetApp{state.frontmost->bundle_id, state.frontmost->name, {}};
    auto saved = history->save_dictation(record);
    committed = saved.has_value();
    if (committed) {
      logging::info(kDictationTarget, "Dictation result committed before paste ({} bytes)", state.final_text.size());
    } else {
      logging::error(kDictationTarget, "Dictation history commit failed; preserving result in memory and recovery audio: {}",
                     saved.error().message);
      show_last_dictation(*out);
    }
  }
  if (committed) deps.clear_recovery();
  out->emit_all("transcription-result", state.final_text);

  PasteRequest request{out, state.final_text, state.frontmost, std::chrono::steady_clock::now()};
  if (auto posted = out->post_to_main([request] { paste_transcription(request); }); !posted) {
    logging::error(kDictationTarget, "Failed to run paste on main thread: {}", posted.error());
    paste_fallback_to_clipboard(*out, state.final_text);
    out->hide_overlay();
    out->set_tray_idle();
  }
}

}  // namespace orvalo::actions
