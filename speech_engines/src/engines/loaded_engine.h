// The content of the transcription manager's one engine slot, and its release.
#pragma once

#include <variant>

#include "speech_engines/src/engines/moonshine/streaming_engine.h"
#include "speech_engines/src/engines/parakeet/engine.h"
#include "speech_engines/src/engines/whisper_engine.h"

namespace orvalo::speech_engines {

using LoadedEngine = std::variant<WhisperEngine, parakeet::ParakeetEngine, moonshine::MoonshineStreamingEngine>;

// Releases the native resources of whichever engine `engine` holds (Whisper: path, state, then
// context; Parakeet: unload_model; Moonshine: unload). The engine is left empty and reusable.
void drop_loaded_engine(LoadedEngine& engine);

}  // namespace orvalo::speech_engines
