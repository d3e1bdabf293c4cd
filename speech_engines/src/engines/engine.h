// What every on-device speech engine shares: the result record, the not-loaded texts and the
// engine lifecycle. There is no abstract base class: the transcription manager holds exactly one
// concrete engine in its slot (see loaded_engine.h) and calls it directly.
//
// Lifecycle, the same for all three engines (16 kHz mono 32-bit float samples in):
//
//   ParakeetEngine engine;                                   // empty: no model, no path
//   if (auto loaded = engine.load_model(folder); !loaded)    // error value, engine unchanged
//     show(loaded.error().display());
//   auto result = engine.transcribe_samples(std::move(samples));   // TranscriptionResult or error
//   if (result) use(result->text, result->segments);
//   engine.unload_model();                                   // also done by the destructor
//
//   WhisperEngine:               load_model(file), transcribe_samples(samples, WhisperRunParameters)
//   MoonshineStreamingEngine:    load_model(folder), transcribe_samples(samples), unload()
//
// An engine is used by one thread at a time (the manager takes it out of its slot for a run) and
// takes no locks itself. Errors are values; callers show them by their display text only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::speech_engines {

// Samples per second every engine expects.
inline constexpr int kSampleRate = 16000;

// A timed piece of a transcript; times in seconds from the start of the samples given.
struct TranscriptionSegment {
  float start = 0.0f;
  float end = 0.0f;
  std::string text;
  bool operator==(const TranscriptionSegment&) const = default;
};

// The result of every engine. Parakeet always fills `segments` (possibly empty) and never
// `language`; Whisper fills segments and, when detecting, the language; Moonshine gives text only.
struct TranscriptionResult {
  std::string text;
  std::optional<std::vector<TranscriptionSegment>> segments;
  std::optional<std::string> language;
};

// The plain error texts of an engine asked to transcribe without a model.
inline constexpr std::string_view kModelNotLoaded = "Model not loaded. Call load_model() first.";
inline constexpr std::string_view kStreamingModelNotLoaded = "Streaming model not loaded";

}  // namespace orvalo::speech_engines
