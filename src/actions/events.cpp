/*
 * Builds the JSON payloads of a dictation's events and sends them through the callbacks of an
 * Outputs record, without touching a window itself. Building is kept apart from sending, so a
 * payload can be checked without a record. The two functions that start a timer take the record by
 * shared_ptr, since the timer body runs on after they return.
 */
#include "actions/events.h"

#include <cmath>

#include "audio_toolkit/text/unicode.h"

namespace orvalo::actions {

std::uint64_t word_count(std::string_view text) { return audio_toolkit::text::split_whitespace(text).size(); }

void emit_count_to_main(const Outputs& outputs, std::string_view event, std::uint64_t count) {
  outputs.emit_to_main(event, count);
}

nlohmann::json cloud_timing_payload(const managers::cloud_stt::CloudTiming& t) {
  return {{"server_stt_ms", t.stt_ms},          {"server_polish_ms", t.polish_ms},
          {"server_auth_ms", t.auth_ms},        {"server_total_ms", t.server_total_ms},
          {"client_total_ms", t.client_total_ms}, {"network_overhead_ms", t.network_ms}};
}

void emit_cloud_timing(const Outputs& outputs, const managers::cloud_stt::CloudTiming& timing) {
  outputs.emit_to_main(kCloudTimingEvent, cloud_timing_payload(timing));
}

nlohmann::json transcription_failed_payload(std::string_view error, std::string_view engine, float duration_secs,
                                            bool recovery_available) {
  // JSON has no notation for NaN or infinity, so such a duration is stored as null; 2.5 stays the
  // number 2.5.
  return {{"error", error},
          {"engine", engine},
          {"duration_secs", std::isfinite(duration_secs) ? nlohmann::json(duration_secs) : nlohmann::json(nullptr)},
          {"recovery_available", recovery_available}};
}

void emit_transcription_failed(const std::shared_ptr<const Outputs>& outputs, std::string_view error,
                               std::string_view engine, float duration_secs, bool recovery_available,
                               const std::optional<OverlayError>& message) {
  outputs->emit_all(kTranscriptionFailedEvent, transcription_failed_payload(error, engine, duration_secs, recovery_available));
  if (message) outputs->show_overlay_error(message->key, message->args);
  else outputs->show_overlay_error("overlay.transcriptionFailed", nlohmann::json::object());
  outputs->set_tray_idle();
  // The body copies the shared_ptr, which keeps the record and its sleeper alive through the wait.
  // It must not capture `error`, `engine` or `message`, which may be gone by then.
  outputs->spawn([outputs] {
    outputs->sleeper->sleep_for(kFailureOverlayDuration);
    outputs->hide_overlay();
  });
}

void hide_overlay_after_nothing_heard(const std::shared_ptr<const Outputs>& outputs) {
  outputs->spawn([outputs] {
    outputs->sleeper->sleep_for(kNothingHeardDuration);
    outputs->hide_overlay();
  });
}

}  // namespace orvalo::actions
