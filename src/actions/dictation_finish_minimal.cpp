// The dictation's delivery in its simplest form, until the full delivery (polish, clean-up, fit
// to the caret, counts, health and analytics) takes this file's place: the polish switch is the
// setting alone, and ordinary text is committed to the history before it is pasted.
#include <chrono>

#include "actions/dictation_task.h"
#include "actions/dictation_text.h"
#include "actions/paste.h"
#include "logging/log.h"
#include "managers/history/manager.h"

namespace orvalo::actions {

bool decide_polish(const DictationDeps&, const DictationState& state) { return state.settings.ai_polish_enabled; }

void finish_dictation(const DictationDeps& deps, DictationState& state) {
  const auto& out = deps.outputs;
  state.final_text = restore_snippet_placeholders(std::move(state.final_text), state.snippets);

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
