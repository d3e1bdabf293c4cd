// Command bodies of the speech models: list, download, cancel and delete them, add one the user
// already has (install_model_from_path), choose the model
// used for dictation, and ask which one is chosen and loaded. The logic lives in ModelManager and
// TranscriptionManager; these bodies add the settings write, the tray refresh and the unload and
// load that go with a change of model.
//
// Every body is a Task command (runs on the blocking pool) and holds no lock while it loads,
// unloads or downloads.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "managers/model/manager.h"
#include "managers/transcription/manager.h"

namespace orvalo::commands {

class CommandBodies;

// Registered in the state map by the tray module: rebuilds the tray menu from the current tray
// state (the model commands call it after a change of the chosen model). Optional.
struct TrayMenuRefresh {
  std::function<void()> rebuild;
};

// What the bodies need; the dispatcher supplies it from the state map.
struct ModelCommandDeps {
  managers::model::ModelManager& models;
  managers::transcription::TranscriptionManager& transcription;
  const TrayMenuRefresh* tray = nullptr;
};

// Unloads whatever is loaded, loads `model_id`, then stores it as `selected_model`.
std::expected<void, std::string> set_active_model(ModelCommandDeps deps, const std::string& model_id);
// Clears the selection (and unloads) first when `model_id` is the chosen model, then deletes it.
std::expected<void, std::string> delete_model(ModelCommandDeps deps, const std::string& model_id);
bool has_any_models_available(const managers::model::ModelManager& models);

void register_model_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
