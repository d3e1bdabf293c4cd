// Where the dictation task hands its text on: the polish decision before speech-to-text, then
// polish or clean-up and the fit to the caret, the snippet restore and the delivery (counts,
// health, analytics, the history commit before the paste, the result events and the paste
// hand-off; dictation_finish.h).
#include "actions/dictation_finish.h"
#include "actions/dictation_polish.h"
#include "actions/dictation_task.h"
#include "actions/dictation_text.h"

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

  // The recording of a committed row is removed after the paste hand-off rather than before it:
  // nothing the user waits for depends on it, and its save may still be running.
  bool clear_recovery = false;
  DeliveryDeps delivery{.outputs = out,
                        .clear_recovery = [&clear_recovery] { clear_recovery = true; },
                        .engine_label = deps.engine_label,
                        .health = nullptr,
                        .clock = deps.clock ? deps.clock : &core::Clock::system()};
  deliver_dictation(delivery, {.transcript = state.transcript,
                               .raw_text_for_history = state.raw_text_for_history,
                               .final_text = state.final_text,
                               .had_polish = state.had_polish,
                               .cloud_result_used = state.cloud_result_used,
                               .selected_model = state.settings.selected_model,
                               .selected_language = state.settings.selected_language,
                               .recording_seconds = state.recording_seconds,
                               .task_start = state.task_start,
                               .frontmost_at_start = state.frontmost});
  if (clear_recovery && deps.clear_recovery) {
    state.recovery_save.wait();
    deps.clear_recovery();
  }
}

}  // namespace orvalo::actions
