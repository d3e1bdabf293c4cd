// What the transcription manager reads from its neighbours, as small interfaces of its own: the
// model catalogue (the fields of a catalogue entry it uses) and the settings (the values one run
// or one idle check reads). The application wires the real catalogue and settings store to these;
// tests pass plain values.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::managers::transcription {

// Which engine a catalogue model runs on.
enum class EngineType { Whisper, Parakeet, MoonshineStreaming };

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

enum class ModelUnloadTimeout { Never, Immediately, Min2, Min5, Min10, Min15, Hour1, Sec5 };
enum class TextStyle { Formal, Casual, VeryCasual };
enum class TranscriptionMode { Local, Cloud };

struct AppStyle {
  std::string app_name;
  TextStyle style = TextStyle::Formal;
};

struct DictionaryWord {
  std::string from;
  std::string to;
};

// The settings values the manager reads, read afresh at every use.
struct TranscriptionSettings {
  std::string selected_model;
  std::string selected_language = "auto";
  bool translate_to_english = false;
  std::vector<std::string> custom_words;
  double word_correction_threshold = 0.14;
  std::vector<DictionaryWord> dictionary;
  std::vector<AppStyle> app_style_mappings;
  TextStyle text_style = TextStyle::Formal;
  ModelUnloadTimeout model_unload_timeout = ModelUnloadTimeout::Never;
  TranscriptionMode transcription_mode = TranscriptionMode::Local;
  std::optional<TranscriptionMode> dictation_transcription_mode;
};

// Returns the current settings; called from the manager's threads, so it must be thread-safe.
using SettingsReader = std::function<TranscriptionSettings()>;

}  // namespace orvalo::managers::transcription
