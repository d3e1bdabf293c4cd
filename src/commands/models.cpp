/*
 * Binds the speech-model commands to ModelManager and TranscriptionManager and carries out the
 * ones that need both. Queries, downloads and installs go straight to one manager, while choosing
 * and deleting a model first gather the managers and the optional tray hook through deps_of. When
 * the selection changes, the engine is dealt with first, then the settings, and the tray is
 * rebuilt only after the settings write has succeeded. Failures travel back as text in
 * std::expected, and the first failing step ends the command.
 */
#include "commands/models.h"

#include "commands/dispatch/dispatcher.h"
#include "core/expected.h"
#include "logging/log.h"
#include "settings/settings_store.h"

namespace orvalo::commands {

using managers::model::ModelInfo;
using managers::model::ModelManager;
using managers::transcription::TranscriptionManager;

// An explicit specialization must be declared before the first use that would instantiate the
// primary template, so these names stay above the bindings that take State arguments.
template <>
inline constexpr std::string_view state_name<ModelManager> = "modelManager";
template <>
inline constexpr std::string_view state_name<TranscriptionManager> = "transcriptionManager";

namespace {

// Does nothing when no record is registered or when its function is empty; calling an empty
// std::function would throw.
void rebuild_tray(const TrayMenuRefresh* tray) {
  if (tray && tray->rebuild) tray->rebuild();
}

// The managers are handed on as references, so the result is meant for use within the same command
// call. The tray pointer is null when no TrayMenuRefresh is registered.
ModelCommandDeps deps_of(CommandContext& ctx, State<ModelManager>& models, State<TranscriptionManager>& transcription) {
  return {*models, *transcription, ctx.state.try_get<TrayMenuRefresh>().get()};
}

// A read-change-write of the settings that keeps concurrent changes; a failure is logged and
// answered as "Failed to persist settings: {}".
std::expected<void, std::string> persist(settings::SettingsAccess& store,
                                         const std::function<void(settings::AppSettings&)>& change) {
  auto saved = store.update_settings(change);
  if (saved) return {};
  std::string text = settings::persist_failure_text(saved.error());
  logging::error("orvalo_app_lib::commands::models", "{}", text);
  return std::unexpected(std::move(text));
}

}  // namespace

// Both checks on the id come before anything is unloaded, so an unknown or undownloaded model
// leaves the engine as it was.
std::expected<void, std::string> set_active_model(ModelCommandDeps deps, const std::string& model_id) {
  auto info = deps.models.get_model_info(model_id);
  if (!info) return std::unexpected("Model not found: " + model_id);
  if (!info->is_downloaded) return std::unexpected("Model not downloaded: " + model_id);
  if (deps.transcription.is_model_loaded() || deps.transcription.get_current_model()) deps.transcription.unload_model();
  // Loading comes before the settings write, so a model that fails to load is never stored as the
  // selection; by then the previous model has already been unloaded.
  if (auto loaded = deps.transcription.load_model(model_id); !loaded) return std::unexpected(loaded.error());
  ORVALO_TRY_VOID(persist(deps.models.settings(), [&](settings::AppSettings& s) { s.selected_model = model_id; }));
  rebuild_tray(deps.tray);
  return {};
}

// With "a" selected, deleting "a" unloads the engine, clears the selection, rebuilds the tray and
// then deletes; deleting "b" goes straight to the last line and leaves the engine alone.
std::expected<void, std::string> delete_model(ModelCommandDeps deps, const std::string& model_id) {
  auto& store = deps.models.settings();
  if (store.get_settings().selected_model == model_id) {
    deps.transcription.unload_model();
    // The file is deleted only once the settings no longer name it.
    ORVALO_TRY_VOID(persist(store, [&](settings::AppSettings& s) {
      // The selection is compared again inside the change because it may have moved on since the
      // read above; a newer choice is then kept.
      if (s.selected_model == model_id) s.selected_model.clear();
    }));
    // The tray follows the cleared selection, so it is rebuilt even if the deletion below fails.
    rebuild_tray(deps.tray);
  }
  return deps.models.delete_model(model_id);
}

bool has_any_models_available(const ModelManager& models) {
  for (const auto& m : models.get_available_models()) {
    if (m.is_downloaded) return true;
  }
  return false;
}

void register_model_commands(CommandBodies& bodies) {
  using Result = std::expected<void, std::string>;
  bodies.bind<CommandId::get_available_models>(
      [](State<ModelManager> models) -> std::expected<std::vector<ModelInfo>, std::string> {
        return models->get_available_models();
      });
  // An id the manager does not know is answered with an empty optional, not with an error as in
  // set_active_model.
  bodies.bind<CommandId::get_model_info>(
      [](std::string model_id, State<ModelManager> models) -> std::expected<std::optional<ModelInfo>, std::string> {
        return models->get_model_info(model_id);
      });
  bodies.bind<CommandId::download_model>(
      [](std::string model_id, State<ModelManager> models) -> Result { return models->download_model(model_id); });
  bodies.bind<CommandId::delete_model>([](CommandContext& ctx, std::string model_id, State<ModelManager> models,
                                          State<TranscriptionManager> transcription) -> Result {
    return delete_model(deps_of(ctx, models, transcription), model_id);
  });
  // Nothing the manager returns is looked at, so success here does not tell whether a download was
  // actually stopped.
  bodies.bind<CommandId::cancel_download>([](std::string model_id, State<ModelManager> models) -> Result {
    models->cancel_download(model_id);
    return {};
  });
  bodies.bind<CommandId::set_active_model>([](CommandContext& ctx, std::string model_id, State<ModelManager> models,
                                              State<TranscriptionManager> transcription) -> Result {
    return set_active_model(deps_of(ctx, models, transcription), model_id);
  });
  // Answers from the settings, not from the engine: the string is empty once the chosen model has
  // been deleted, and it can differ from what get_transcription_model_status reports.
  bodies.bind<CommandId::get_current_model>([](State<ModelManager> models) -> std::expected<std::string, std::string> {
    return models->settings().get_settings().selected_model;
  });
  bodies.bind<CommandId::get_transcription_model_status>(
      [](State<TranscriptionManager> transcription) -> std::expected<std::optional<std::string>, std::string> {
        return transcription->get_current_model();
      });
  bodies.bind<CommandId::is_model_loading>(
      [](State<TranscriptionManager> transcription) -> std::expected<bool, std::string> {
        return !transcription->get_current_model().has_value();
      });
  bodies.bind<CommandId::has_any_models_available>(
      [](State<ModelManager> models) -> std::expected<bool, std::string> { return has_any_models_available(*models); });
  bodies.bind<CommandId::has_any_models_or_downloads>(
      [](State<ModelManager> models) -> std::expected<bool, std::string> { return has_any_models_available(*models); });
  bodies.bind<CommandId::install_model_from_path>(
      [](std::string path, State<ModelManager> models) -> std::expected<ModelInfo, std::string> {
        return models->install_model_from_path(path);
      });
}

}  // namespace orvalo::commands
