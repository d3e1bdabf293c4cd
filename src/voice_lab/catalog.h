// The Voice Lab's lists of voices, languages and tones, read from the speech worker's narration
// catalogue every call (no cache), so the lab offers exactly what narration can use.
//
//   auto catalog = voice_lab::voice_lab_catalog();     // "unavailable" or the whole catalogue
//
// Needs no sign-in and ignores the read-aloud voice mode. Blocks for the catalogue request (at
// most 15 s); run it on the blocking pool. Safe from any thread.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "narration/catalog.h"
#include "voice_lab/types.h"

namespace orvalo::voice_lab {

inline constexpr const char* kDefaultVoiceName = "Adrian";

// The lab's catalogue from a narration catalogue: all voices (one unreadable voice empties the
// list), all languages (one non-string empties the list), "default" when it is a string (else
// "Adrian") and the ten tones; "unavailable" when either list is empty.
std::expected<VoiceLabCatalog, std::string> catalog_from(const nlohmann::json& narration_catalog);

// fetch_narration_voices, then catalog_from; "unavailable" when the fetch gave nothing.
std::expected<VoiceLabCatalog, std::string> voice_lab_catalog(const narration::CatalogDeps& deps = {});

}  // namespace orvalo::voice_lab
