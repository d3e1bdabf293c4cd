/*
 * Puts a loaded Whisper, Parakeet or Moonshine engine behind the SpeechEngine interface.
 * load_speech_engine loads the model into a local engine first and wraps it only on success, so a
 * wrapper starts out with its model loaded. From then on one variant member holds the engine: its
 * index gives the type, std::visit picks the call for a run, and the destructor hands it to
 * drop_loaded_engine.
 */
#include "managers/transcription/speech_engine.h"

#include <type_traits>
#include <variant>

#include "speech_engines/src/engines/loaded_engine.h"

namespace orvalo::managers::transcription {

namespace {

class LoadedSpeechEngine final : public SpeechEngine {
 public:
  explicit LoadedSpeechEngine(speech_engines::LoadedEngine engine) : engine_(std::move(engine)) {}
  // The engine is dropped while engine_ is still alive; the member's own destructor runs after
  // this body.
  ~LoadedSpeechEngine() override { speech_engines::drop_loaded_engine(engine_); }

  EngineType type() const override {
    // The numbers are positions in the LoadedEngine variant, so a change to the order of its
    // alternatives must be made here too; any index but 0 and 1 reads as Moonshine.
    switch (engine_.index()) {
      case 0: return EngineType::Whisper;
      case 1: return EngineType::Parakeet;
      default: return EngineType::MoonshineStreaming;
    }
  }

  std::expected<std::string, std::string> transcribe(std::span<const float> samples,
                                                     const speech_engines::WhisperRunParameters& whisper) override {
    return std::visit(
        [&](auto& engine) -> std::expected<std::string, std::string> {
          using T = std::decay_t<decltype(engine)>;
          // if constexpr discards the other branches for each engine type, which lets the Whisper
          // call take a second argument that the others are not given.
          if constexpr (std::is_same_v<T, speech_engines::WhisperEngine>) {
            auto result = engine.transcribe_samples(samples, whisper);
            if (!result) return std::unexpected(result.error().display());
            return std::move(result->text);
          } else if constexpr (std::is_same_v<T, speech_engines::parakeet::ParakeetEngine>) {
            auto result = engine.transcribe_samples(samples);
            if (!result) return std::unexpected(result.error().display());
            return std::move(result->text);
          } else {
            auto result = engine.transcribe_samples(samples);
            if (!result) return std::unexpected(result.error().display());
            return std::move(result->text);
          }
        },
        engine_);
  }

 private:
  speech_engines::LoadedEngine engine_;
};

}  // namespace

std::expected<std::unique_ptr<SpeechEngine>, std::string> load_speech_engine(EngineType type,
                                                                            const std::filesystem::path& path) {
  switch (type) {
    case EngineType::Whisper: {
      speech_engines::WhisperEngine engine;
      if (auto loaded = engine.load_model(path); !loaded) return std::unexpected(loaded.error().display());
      return std::make_unique<LoadedSpeechEngine>(speech_engines::LoadedEngine(std::move(engine)));
    }
    case EngineType::Parakeet: {
      speech_engines::parakeet::ParakeetEngine engine;
      if (auto loaded = engine.load_model(path); !loaded) return std::unexpected(loaded.error().display());
      return std::make_unique<LoadedSpeechEngine>(speech_engines::LoadedEngine(std::move(engine)));
    }
    case EngineType::MoonshineStreaming: {
      speech_engines::moonshine::MoonshineStreamingEngine engine;
      if (auto loaded = engine.load_model(path); !loaded) return std::unexpected(loaded.error().display());
      return std::make_unique<LoadedSpeechEngine>(speech_engines::LoadedEngine(std::move(engine)));
    }
  }
  // Reached only with a value that matches none of the cases, such as an integer cast to
  // EngineType.
  return std::unexpected(std::string("unknown engine type"));
}

}  // namespace orvalo::managers::transcription
