// What the transcription manager reads from its neighbours: the model catalogue, through a small
// interface of its own (the fields of a catalogue entry it uses), and the settings record through
// a reader function. The application wires the real catalogue and settings store to these; tests
// pass plain values.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "managers/model/model_info.h"
#include "settings/app_settings.h"

namespace orvalo::managers::transcription {

// Which engine a catalogue model runs on (the catalogue's own type).
using EngineType = model::EngineType;

// The part of a catalogue entry the manager needs.
struct CatalogModel {
  std::string id;
  std::string name;
  std::string filename;  // file or folder name inside the models folder
  EngineType engine_type = EngineType::Whisper;
  bool is_directory = false;
  bool is_downloaded = false;
  bool is_downloading = false;
};

// Catalogue lookups; implementations are safe from any thread.
class ModelCatalog {
 public:
  virtual ~ModelCatalog() = default;
  // The entry for `model_id`, or none when the catalogue does not know it.
  virtual std::optional<CatalogModel> get_model_info(std::string_view model_id) const = 0;
  // The folder every model file or folder lives in.
  virtual std::filesystem::path models_dir() const = 0;
};

// The settings the manager reads come from the settings record; these are its types.
using settings::AppSettings;
using settings::AppStyleMapping;
using settings::DictionaryEntry;
using settings::ModelUnloadTimeout;
using settings::TextStyle;
using settings::TranscriptionMode;

// Returns the current settings, read afresh at every use (each run, each idle check); called
// from the manager's threads, so it must be thread-safe.
using SettingsReader = std::function<AppSettings()>;

}  // namespace orvalo::managers::transcription
