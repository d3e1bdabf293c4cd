// The Whisper engine: a whisper.cpp context (shared with its decoding state) and the path it was
// loaded from.
//
//   WhisperEngine engine;
//   engine.load_model("ggml-base.bin");                  // context + state, or a WhisperError
//   WhisperRunParameters run{.language = std::nullopt, .initial_prompt = prompt, .abort = &cancel};
//   auto result = engine.transcribe_samples(samples, run); // text, segments, detected language
//   engine.unload();                                      // state first, then the context
//
// One run at a time per engine. After a failed run the engine stays loaded. whisper.cpp's own log
// lines are routed into the application log (target speech_engines::engines::whisper; its info
// lines at debug level).
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "speech_engines/src/engines/engine.h"
#include "speech_engines/src/engines/errors.h"
#include "speech_engines/src/engines/whisper_params.h"

struct whisper_context;
struct whisper_state;

namespace orvalo::speech_engines {

inline constexpr std::string_view kWhisperLogTarget = "speech_engines::engines::whisper";

// Sends whisper.cpp's and ggml's log output to the application log; installed once per process.
void install_whisper_log_hook();

class WhisperEngine {
 public:
  WhisperEngine() = default;
  WhisperEngine(WhisperEngine&& other) noexcept
      : loaded_model_path_(std::exchange(other.loaded_model_path_, std::nullopt)),
        context_(std::move(other.context_)),
        state_(std::move(other.state_)) {}
  WhisperEngine& operator=(WhisperEngine&& other) noexcept {
    if (this != &other) {
      unload();
      loaded_model_path_ = std::exchange(other.loaded_model_path_, std::nullopt);
      context_ = std::move(other.context_);
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~WhisperEngine() { unload(); }

  // Builds the context and the state from the model file; a loaded model is replaced on success.
  std::expected<void, WhisperError> load_model(const std::filesystem::path& model_path);
  std::expected<TranscriptionResult, WhisperError> transcribe_samples(std::span<const float> samples,
                                                                      const WhisperRunParameters& run);
  // Clears the path, frees the state, then releases the context.
  void unload();

  const std::optional<std::filesystem::path>& loaded_model_path() const { return loaded_model_path_; }
  bool is_loaded() const { return state_ != nullptr; }

 private:
  struct ContextDeleter { void operator()(whisper_context* c) const; };
  // The decoding state keeps the context alive for as long as it exists.
  struct State {
    whisper_state* state = nullptr;
    std::shared_ptr<whisper_context> context;
    ~State();
  };

  std::optional<std::filesystem::path> loaded_model_path_;
  std::shared_ptr<whisper_context> context_;
  std::unique_ptr<State> state_;
};

}  // namespace orvalo::speech_engines
