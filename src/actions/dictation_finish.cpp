/*
 * Finishes a dictation once its final text is known: it reports the latency and analytics, saves
 * the history record, announces the result, and then hands the text over for pasting. History
 * comes before the paste, so a failed paste does not cost the saved text. A failed save does not
 * stop delivery; it only keeps the recovery recording. If the main thread cannot be reached, the
 * text goes to the clipboard fallback instead.
 */
#include "actions/dictation_finish.h"

#include <cmath>

#include "actions/events.h"
#include "actions/live_agent_offer.h"
#include "actions/paste.h"
#include "logging/log.h"
#include "managers/history/manager.h"

namespace orvalo::actions {

// Whole milliseconds, with the fraction dropped; a `now` before `start` gives 0 instead of a huge
// unsigned number. The cast keeps the low 32 bits, so the value starts again from 0 after about
// 49.7 days.
std::uint32_t processing_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
  if (now < start) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

nlohmann::ordered_json analytics_payload(std::uint32_t word_count, std::uint32_t output_word_count, float duration_secs,
                                         std::string_view engine, bool had_polish, std::string_view language,
                                         std::uint32_t processing) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["word_count"] = word_count;
  payload["output_word_count"] = output_word_count;
  // JSON has no NaN or infinity, so a duration that is not finite is sent as null.
  payload["duration_secs"] =
      std::isfinite(duration_secs) ? nlohmann::ordered_json(duration_secs) : nlohmann::ordered_json(nullptr);
  payload["engine"] = engine;
  payload["had_polish"] = had_polish;
  payload["language"] = language;
  payload["processing_ms"] = processing;
  return payload;
}

void deliver_dictation(const DeliveryDeps& deps, const DeliveryState& state) {
  const auto& out = deps.outputs;

  // Counted separately because polishing can change the number of words: this one is for the
  // transcript, the next for the delivered text.
  const auto words = static_cast<std::uint32_t>(word_count(state.transcript));
  const auto output_words = static_cast<std::uint32_t>(word_count(state.final_text));
  const std::string engine = state.cloud_result_used ? std::string("cloud")
                             : deps.engine_label      ? deps.engine_label(state.selected_model)
                                                      : std::string("unknown");
  // Measured before the history save and the paste, so neither adds to the reported time.
  const std::uint32_t took = processing_ms(state.task_start, deps.clock->monotonic());

  health::DictationHealthMonitor& monitor = deps.health ? *deps.health : health::process_health_monitor();
  health::record_dictation_latency(monitor, took, out->emit_to_main);

  out->emit_all_ordered(kTranscriptionAnalyticsEvent, analytics_payload(words, output_words, state.recording_seconds,
                                                                        engine, state.had_polish,
                                                                        state.selected_language, took));

  // The application the text is delivered to, which may differ from the one at the start.
  const std::optional<frontmost_app::FrontmostApp> snapshot = out->frontmost();
  std::optional<std::string> name, bundle_id;
  std::optional<std::int32_t> pid;
  if (snapshot) {
    name = snapshot->name;
    bundle_id = snapshot->bundle_id;
    pid = snapshot->pid;
  }

  auto history = out->history();
  bool committed = false;
  if (history) {
    managers::history::DictationRecord record;
    // Uses the separate raw text when one was given, else the transcript.
    record.raw_text = state.raw_text_for_history.value_or(state.transcript);
    record.post_processed_text = state.final_text;
    record.post_process_prompt = std::nullopt;
    if (snapshot) record.app = managers::history::TargetApp{bundle_id, name, std::nullopt};
    auto saved = history->save_dictation(record);
    if (saved) {
      committed = true;
      logging::info(kLogTarget, "Dictation result committed before paste ({} bytes)", state.final_text.size());
    } else {
      logging::error(kLogTarget, "Dictation history commit failed; preserving result in memory and recovery audio: {}",
                     saved.error().message);
      show_last_dictation(*out);
    }
    // Runs whether or not the save succeeded; with no snapshot all three application values are
    // empty.
    record_app_icon(*history, bundle_id, name, pid);
  } else {
    logging::error(kLogTarget, "Dictation history commit failed; preserving result in memory and recovery audio: {}",
                   "no history manager");
  }
  // Deletes the recovery recording only after a successful save; otherwise it stays as the
  // remaining copy of the speech.
  if (committed && deps.clear_recovery) deps.clear_recovery();

  out->emit_all(kTranscriptionResultEvent, state.final_text);
  emit_count_to_main(*out, kTranscriptionWordsEvent, output_words);

  PasteRequest request{out, state.final_text, state.frontmost_at_start, std::chrono::steady_clock::now()};
  // A coding-agent session in that window: the person chooses between sending and pasting.
  if (offer_to_live_agent(request, snapshot)) return;
  // The lambda carries its own copy of the request, because it may run after this function has
  // returned.
  if (auto posted = out->post_to_main([request] { paste_transcription(request); }); !posted) {
    logging::error(kLogTarget, "Failed to run paste on main thread: {}", posted.error());
    // The posted paste will not run, so the text, the overlay and the tray are dealt with here.
    paste_fallback_to_clipboard(*out, state.final_text);
    out->hide_overlay();
    out->set_tray_idle();
  }
}

}  // namespace orvalo::actions
