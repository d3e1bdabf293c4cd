/*
 * Runs one transcription on the selected on-device model, loading it first if needed, and derives
 * the engine label for failure reports from the model catalogue.
 */
#include "actions/local_fallback.h"

#include <fmt/format.h>

#include "actions/outputs.h"
#include "logging/log.h"
#include "managers/model/manager.h"
#include "managers/transcription/manager.h"

namespace orvalo::actions {

std::expected<std::string, std::string> transcribe_locally_fallback(
    const settings::AppSettings& settings, managers::transcription::TranscriptionManager& transcription,
    std::span<const float> samples, std::optional<std::string_view> app_name) {
  const std::string& selected = settings.selected_model;
  // A matching id is not enough: the model must also be loaded, otherwise it is loaded again under
  // the same id.
  const bool ready = transcription.get_current_model() == selected && transcription.is_model_loaded();
  if (!ready) {
    logging::info(kLogTarget, "Local fallback: loading model '{}' first", selected);
    if (auto loaded = transcription.load_model(selected); !loaded) {
      return std::unexpected(fmt::format("No on-device model available for fallback ({}): {}", selected, loaded.error()));
    }
  }
  return transcription.transcribe(samples, app_name);
}

std::string model_engine_label(const managers::model::ModelManager* models, std::string_view model_id) {
  if (!models) return "unknown";
  const auto info = models->get_model_info(model_id);
  if (!info) return "unknown";
  // Tested before the id is returned, so a custom model's own id never appears in the label.
  if (info->is_custom) return "custom";
  return info->id;
}

}  // namespace orvalo::actions
