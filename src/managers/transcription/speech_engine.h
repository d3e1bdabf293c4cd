// The engine in the transcription manager's slot, behind one small interface so the manager runs
// Whisper, Parakeet and Moonshine alike (and tests run scripted engines). Destroying a
// SpeechEngine releases the model's native resources.
//
//   auto engine = load_speech_engine(EngineType::Whisper, "models/ggml-base.bin");  // or error text
//   auto text = (*engine)->transcribe(samples, whisper_parameters);                  // or error text
//
// An engine is used by one thread at a time; the manager takes it out of the slot for a run. It
// reads the caller's samples in place: the recording is never copied on its way to the model.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "managers/transcription/seams.h"
#include "speech_engines/src/engines/whisper_params.h"

namespace orvalo::managers::transcription {

class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;
  virtual EngineType type() const = 0;
  // The transcript of `samples` (16 kHz mono). `whisper` is used by Whisper engines only. The
  // error is the engine's display text. May throw; the manager treats that as a crashed engine.
  virtual std::expected<std::string, std::string> transcribe(std::span<const float> samples,
                                                             const speech_engines::WhisperRunParameters& whisper) = 0;
};

using EngineLoader = std::function<std::expected<std::unique_ptr<SpeechEngine>, std::string>(
    EngineType type, const std::filesystem::path& path)>;

// Builds the real engine for `type` from a model file (Whisper) or folder (Parakeet, Moonshine).
// The error is the engine's display text.
std::expected<std::unique_ptr<SpeechEngine>, std::string> load_speech_engine(EngineType type,
                                                                            const std::filesystem::path& path);

}  // namespace orvalo::managers::transcription
