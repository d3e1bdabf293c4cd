// The built-in model catalogue and the naming rules for custom Whisper files.
//
//   auto entries = builtin_models("https://models.example");   // nine entries, urls on that base
//   custom_model_id("voice.bin.bin") == "voice";  custom_display_name("my_model-v2") == "My Model V2"
//
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "managers/model/model_info.h"

namespace orvalo::managers::model {

// Where the models are downloaded from in our deployment (an object store); the manager takes the
// address as an option so tests point it at a local server.
inline constexpr std::string_view kModelDownloadBaseUrl = "https://downloads.orvalo.app";
// The path below the base address every download file sits under.
inline constexpr std::string_view kModelDownloadPath = "/orvalo/models/";

std::vector<std::string> whisper_languages();   // 102 codes
std::vector<std::string> european_languages();  // 25 codes

// The nine built-in entries, in catalogue order, with `url` = base + "/orvalo/models/" + file.
std::vector<ModelInfo> builtin_models(std::string_view download_base_url);

// Ids listed only while downloaded, downloading or partly downloaded.
bool is_hidden_unless_present(std::string_view id);

// The id of a custom model file: the name with every trailing ".bin" removed.
std::string custom_model_id(std::string_view file_name);
// "-" and "_" become spaces; each word starts with its upper-case first character.
std::string custom_display_name(std::string_view id);
// The entry of a custom Whisper file (`size_mb` as given).
ModelInfo custom_model(std::string id, std::string file_name, std::uint64_t size_mb);

// Whether `id` is safe to use as a catalogue key inside a path: not empty, no "/" or "\\", no NUL,
// not "." or "..". Ids that fail this are never in the catalogue.
bool is_safe_model_id(std::string_view id);

}  // namespace orvalo::managers::model
