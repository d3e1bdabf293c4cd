// The on-device path of a dictation or a recovery retry: the selected speech model, loaded first
// when another one (or none) is loaded, then one transcription; and the short engine label that
// failure reports carry.
//
//   auto text = transcribe_locally_fallback(settings, *transcription, samples, "Slack");
//   emit_transcription_failed(outputs, text.error(), model_engine_label(models.get(), id), ...);
//
// Blocks while a model loads and while the engine runs: call it where blocking is allowed.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "settings/app_settings.h"

namespace orvalo::managers::transcription {
class TranscriptionManager;
}
namespace orvalo::managers::model {
class ModelManager;
}

namespace orvalo::actions {

// The engine's text, or its error; a failed load gives
// "No on-device model available for fallback ({id}): {load error}".
std::expected<std::string, std::string> transcribe_locally_fallback(
    const settings::AppSettings& settings, managers::transcription::TranscriptionManager& transcription,
    std::span<const float> samples, std::optional<std::string_view> app_name);

// "unknown" without a model manager or for an id outside the catalogue, "custom" for the user's
// own model, else the id.
std::string model_engine_label(const managers::model::ModelManager* models, std::string_view model_id);

}  // namespace orvalo::actions
