// The rules of the cloud voice picker: whether a catalogue voice fits a language (the tray picks a
// Read Aloud voice with it) and which voice ids may be asked for a preview. Pure; any thread.
#pragma once

#include <string_view>

#include "tts/types.h"

namespace orvalo::tts {

// The built-in English voices, English whatever their locale says.
inline constexpr std::string_view kBuiltInEnglishVoices[] = {"beatrice_32", "dominic_32", "geffen_32", "imogen_32"};

// True when the language's primary tag (up to the first "-", ASCII lower-cased; "en_US" stays
// "en_us") equals the voice locale's (absent: ""), or both are "no"/"nb" or both "tl"/"fil". A
// built-in English voice matches "en" only, whatever its locale.
bool voice_matches_language(const TtsVoiceOption& voice, std::string_view language);

// 1 to 64 characters, each an ASCII letter or digit, "-", "." or "_".
bool is_preview_voice_id(std::string_view voice);

}  // namespace orvalo::tts
