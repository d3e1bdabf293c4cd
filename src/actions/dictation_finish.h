// The delivery of a finished dictation, in a fixed order: counts, engine and processing time, the
// health check, "transcription-analytics", the frontmost snapshot, the history commit (always
// before the paste), the icon record, the recovery clear (only after a committed row), the result
// events and the paste posted to the main thread.
//
//   DeliveryDeps deps{.outputs = outputs, .clear_recovery = clear, .engine_label = label};
//   deliver_dictation(deps, {.transcript = transcript, .final_text = text, ...});   // returns at once
//                                                                                  // after the post
// The paste itself runs later on the main thread; a post that fails puts the text on the
// clipboard instead, hides the overlay and sets the tray idle. Call from the dictation task's
// thread; nothing here waits for the paste.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "actions/outputs.h"
#include "core/clock.h"
#include "frontmost_app/frontmost_app.h"
#include "health/dictation_health.h"
#include "read_aloud/frontmost.h"

namespace orvalo::managers::history {
class HistoryManager;
}

namespace orvalo::actions {

inline constexpr std::string_view kTranscriptionResultEvent = "transcription-result";
inline constexpr std::string_view kTranscriptionAnalyticsEvent = "transcription-analytics";

// What delivery reads of the dictation.
struct DeliveryState {
  std::string transcript;                           // as speech-to-text returned it
  std::optional<std::string> raw_text_for_history;  // stored instead of the transcript when present
  std::string final_text;                           // committed, announced and pasted
  bool had_polish = false;
  bool cloud_result_used = false;
  std::string selected_model;     // from the settings copy of the dictation
  std::string selected_language;  // from the settings copy of the dictation
  float recording_seconds = 0.0f;
  std::chrono::steady_clock::time_point task_start{};
  std::optional<frontmost_app::FrontmostApp> frontmost_at_start;
};

struct DeliveryDeps {
  std::shared_ptr<const Outputs> outputs;
  std::function<void()> clear_recovery;
  // "custom", the model id, or "unknown" for an on-device model id.
  std::function<std::string(const std::string& model_id)> engine_label;
  // The health monitor; the process-wide one when null.
  health::DictationHealthMonitor* health = nullptr;
  const core::Clock* clock = &core::Clock::system();
};

// Milliseconds from `start` to `now` truncated to 32 bits; 0 when `now` is earlier.
std::uint32_t processing_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now);

// {word_count, output_word_count, duration_secs, engine, had_polish, language, processing_ms}, in
// that order (null duration when not finite).
nlohmann::ordered_json analytics_payload(std::uint32_t word_count, std::uint32_t output_word_count, float duration_secs,
                                         std::string_view engine, bool had_polish, std::string_view language,
                                         std::uint32_t processing_ms);

// The icon record of the application a dictation went to (shared with read aloud).
using read_aloud::record_app_icon;

// The success path of a dictation, from the counts to the paste hand-off (see the header).
void deliver_dictation(const DeliveryDeps& deps, const DeliveryState& state);

}  // namespace orvalo::actions
