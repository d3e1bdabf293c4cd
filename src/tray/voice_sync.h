// Keeps the Read Aloud voice (`tts_voice`) speaking the dictation language: one voice remembered
// per language (`tts_voices_by_language`), chosen from the voice catalogue, which is fetched once
// per process (one fetch at a time, abandoned after 5 s) and reused.
//
//   tray::set_voice_catalog_source({.fetch = ..., .matches = ...});   // the speech module
//   auto voice = tray::sync_read_aloud_voice(emitter, "fr", settings.tts_voice);
//
// Without a catalogue source every fetch fails ("the voice catalogue is not available"), which
// leaves the voice unchanged.
//
// Threading: safe from any thread; calls may overlap each other and user edits of the settings
// (the settings are read again before writing, so a change made meanwhile wins).
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "tts/types.h"

namespace orvalo::shell {
class Emitter;
}

namespace orvalo::tray {

using tts::TtsVoiceOption;

struct VoiceCatalogSource {
  std::function<std::expected<std::vector<TtsVoiceOption>, std::string>()> fetch;
  std::function<bool(const TtsVoiceOption&, const std::string& language)> matches;  // default: locale prefix
  std::chrono::milliseconds limit{5000};
};

// Installs the catalogue source and empties the cache.
void set_voice_catalog_source(VoiceCatalogSource source);
// Whether a voice's locale names `language` ("fr" matches "fr-FR", "fr_CA", "fr").
bool locale_matches_language(const TtsVoiceOption& voice, const std::string& language);

// Returns the voice to use for `language`; may save the settings and broadcast
// "read-aloud-voice-changed" (the new voice id). A missing catalogue logs "Read Aloud voice catalog
// unavailable: {}" and keeps `current_voice`.
std::string sync_read_aloud_voice(shell::Emitter* emitter, const std::string& language, const std::string& current_voice);

}  // namespace orvalo::tray
