/*
 * Turns the narration catalogue's JSON into the lists the Voice Lab shows. The reading is all or
 * nothing for each list: a malformed entry empties its list, and an empty list makes the whole
 * catalogue "unavailable", so a caller never gets a partly read one.
 */
#include "voice_lab/catalog.h"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace orvalo::voice_lab {
namespace {

std::optional<VoiceLabVoice> read_voice(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  VoiceLabVoice voice;
  // Pairs each required key with the field it fills, so one loop checks and copies all three; a
  // missing or non-string value rejects the voice.
  const std::array<std::pair<const char*, std::string*>, 3> required = {
      {{"name", &voice.name}, {"gender", &voice.gender}, {"accent", &voice.accent}}};
  for (const auto& [key, out] : required) {
    const auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    *out = it->get<std::string>();
  }
  // A label may be absent or null, and both leave the field unset; any other non-string rejects
  // the voice.
  if (const auto label = v.find("label"); label != v.end() && !label->is_null()) {
    if (!label->is_string()) return std::nullopt;
    voice.label = label->get<std::string>();
  }
  return voice;
}

std::vector<VoiceLabVoice> read_voices(const nlohmann::json& catalog) {
  const auto it = catalog.find("voices");
  if (it == catalog.end() || !it->is_array()) return {};
  std::vector<VoiceLabVoice> voices;
  for (const auto& v : *it) {
    auto voice = read_voice(v);
    // Returns an empty list and not the voices read so far, which catalog_from then reports as
    // "unavailable".
    if (!voice) return {};
    voices.push_back(std::move(*voice));
  }
  return voices;
}

std::vector<std::string> read_languages(const nlohmann::json& catalog) {
  const auto it = catalog.find("languages");
  if (it == catalog.end() || !it->is_array()) return {};
  std::vector<std::string> languages;
  for (const auto& v : *it) {
    if (!v.is_string()) return {};
    languages.push_back(v.get<std::string>());
  }
  return languages;
}

}  // namespace

std::expected<VoiceLabCatalog, std::string> catalog_from(const nlohmann::json& narration_catalog) {
  if (!narration_catalog.is_object()) return std::unexpected(std::string("unavailable"));
  VoiceLabCatalog out;
  out.voices = read_voices(narration_catalog);
  out.languages = read_languages(narration_catalog);
  // The name is taken as it stands, without checking that it is among the voices read above.
  const auto fallback = narration_catalog.find("default");
  out.default_voice = fallback != narration_catalog.end() && fallback->is_string() ? fallback->get<std::string>()
                                                                                    : std::string(kDefaultVoiceName);
  if (out.voices.empty() || out.languages.empty()) return std::unexpected(std::string("unavailable"));
  out.tones.assign(narration::kNarrationTones.begin(), narration::kNarrationTones.end());
  return out;
}

std::expected<VoiceLabCatalog, std::string> voice_lab_catalog(const narration::CatalogDeps& deps) {
  const auto catalog = narration::fetch_narration_voices(deps);
  // Whatever stopped the fetch, the caller sees the same answer as for an unusable catalogue.
  if (!catalog) return std::unexpected(std::string("unavailable"));
  return catalog_from(*catalog);
}

}  // namespace orvalo::voice_lab
