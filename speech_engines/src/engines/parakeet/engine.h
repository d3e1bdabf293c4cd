// The Parakeet TDT engine: a loaded ParakeetModel and the folder it came from, and the grouping of
// its timed tokens into words and sentence segments.
//
//   ParakeetEngine engine;
//   engine.load_model(folder);                       // int8 encoder/decoder files first
//   auto result = engine.transcribe_samples(samples);   // text + sentence segments (read in place)
//   engine.unload_model();                            // also run by the destructor
//
// One thread at a time; the engine takes no locks and logs nothing itself.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <span>
#include <vector>

#include "speech_engines/src/engines/engine.h"
#include "speech_engines/src/engines/errors.h"
#include "speech_engines/src/engines/parakeet/model.h"

namespace orvalo::speech_engines::parakeet {

// Default end of the last token: its start plus this.
inline constexpr float kLastTokenSeconds = 0.05f;

struct TimedToken {
  std::string text;
  float start = 0.0f;
  float end = 0.0f;
  bool whitespace_only = false;
};

struct TimedWord {
  std::string text;
  std::vector<TimedToken> tokens;
  float start = 0.0f;
  float end = 0.0f;
};

struct TimedSentence {
  std::string text;
  std::vector<TimedWord> words;
  float start = 0.0f;
  float end = 0.0f;
};

// One timed token per index below the smaller of the token and timestamp counts; a token ends
// where the next starts, the last one kLastTokenSeconds after its start.
std::vector<TimedToken> timed_tokens(const ParakeetOutput& output);
// Words: a token starting with a space (or the word marker) opens a new word; whitespace-only
// tokens are skipped; words whose text trims to nothing are dropped.
std::vector<TimedWord> group_words(const std::vector<TimedToken>& tokens);
// Sentences end after a word holding ".", "!" or "?", and after the last word.
std::vector<TimedSentence> group_sentences(const std::vector<TimedWord>& words);

class ParakeetEngine {
 public:
  ParakeetEngine() = default;
  ParakeetEngine(ParakeetEngine&& other) noexcept
      : loaded_model_path_(std::exchange(other.loaded_model_path_, std::nullopt)),
        model_(std::exchange(other.model_, std::nullopt)) {}
  ParakeetEngine& operator=(ParakeetEngine&& other) noexcept {
    if (this != &other) {
      unload_model();
      loaded_model_path_ = std::exchange(other.loaded_model_path_, std::nullopt);
      model_ = std::exchange(other.model_, std::nullopt);
    }
    return *this;
  }
  ~ParakeetEngine() { unload_model(); }

  // Loads `folder` with the int8 files tried first; on failure the engine is unchanged.
  std::expected<void, ParakeetError> load_model(const std::filesystem::path& folder);
  // The transcript with sentence segments (never a language); the not-loaded text without a model.
  std::expected<TranscriptionResult, ParakeetEngineError> transcribe_samples(std::span<const float> samples);
  // Clears the path and drops the model.
  void unload_model();

  const std::optional<std::filesystem::path>& loaded_model_path() const { return loaded_model_path_; }
  bool is_loaded() const { return model_.has_value(); }

 private:
  std::optional<std::filesystem::path> loaded_model_path_;
  std::optional<ParakeetModel> model_;
};

}  // namespace orvalo::speech_engines::parakeet
