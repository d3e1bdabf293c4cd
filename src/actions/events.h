// The dictation's events to the web interface and the overlay timers that go with them.
//
//   emit_count_to_main(*outputs, "orvalo-transcription-words", word_count(text));
//   if (transcript.timing) emit_cloud_timing(*outputs, *transcript.timing);
//   emit_transcription_failed(outputs, error, model_engine_label(models, id), secs, true);
//   hide_overlay_after_nothing_heard(outputs);            // after "overlay.nothingHeard"
//
// Senders ignore failures of the shell. Timers run on threads of their own (Outputs::spawn) and
// hide the overlay when their time is up, whatever happened meanwhile.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "actions/outputs.h"
#include "actions/voice_commands.h"
#include "managers/cloud_stt/cloud_stt.h"

namespace orvalo::actions {

inline constexpr std::string_view kTranscriptionWordsEvent = "orvalo-transcription-words";
inline constexpr std::string_view kCloudWordsUsedEvent = "orvalo-cloud-words-used";
inline constexpr std::string_view kCloudTimingEvent = "orvalo-cloud-timing";
inline constexpr std::string_view kTranscriptionFailedEvent = "transcription-failed";
inline constexpr std::chrono::seconds kFailureOverlayDuration{5};
inline constexpr std::chrono::milliseconds kNothingHeardDuration{3400};

// The number of white-space separated words.
std::uint64_t word_count(std::string_view text);

// `event` with the count as payload to the window "main".
void emit_count_to_main(const Outputs& outputs, std::string_view event, std::uint64_t count);

// The payload of "orvalo-cloud-timing": {server_stt_ms, server_polish_ms, server_auth_ms,
// server_total_ms, client_total_ms, network_overhead_ms}.
nlohmann::json cloud_timing_payload(const managers::cloud_stt::CloudTiming& timing);
void emit_cloud_timing(const Outputs& outputs, const managers::cloud_stt::CloudTiming& timing);

// The payload of "transcription-failed": {error, engine, duration_secs (null when not finite),
// recovery_available}.
nlohmann::json transcription_failed_payload(std::string_view error, std::string_view engine, float duration_secs,
                                            bool recovery_available);

// Sends "transcription-failed" to every window, shows `message` (default
// "overlay.transcriptionFailed") in the overlay, sets the tray idle and hides the overlay 5 s later.
void emit_transcription_failed(const std::shared_ptr<const Outputs>& outputs, std::string_view error,
                               std::string_view engine, float duration_secs, bool recovery_available,
                               const std::optional<OverlayError>& message = std::nullopt);

// Hides the overlay 3.4 s from now.
void hide_overlay_after_nothing_heard(const std::shared_ptr<const Outputs>& outputs);

}  // namespace orvalo::actions
