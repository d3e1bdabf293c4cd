// The Moonshine streaming engine: an optional loaded MoonshineStreamingModel and its folder.
//
//   MoonshineStreamingEngine engine;                 // no model, 6.5 tokens per second budget
//   engine.load_model(folder);                       // unloads first; fails leaving no model
//   auto result = engine.transcribe_samples(samples); // text only
//   engine.unload();                                 // also run by the destructor
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>

#include "speech_engines/src/engines/engine.h"
#include "speech_engines/src/engines/errors.h"
#include "speech_engines/src/engines/moonshine/streaming_model.h"

namespace orvalo::speech_engines::moonshine {

inline constexpr float kMaxTokensPerSecond = 6.5f;

class MoonshineStreamingEngine {
 public:
  MoonshineStreamingEngine() = default;
  MoonshineStreamingEngine(MoonshineStreamingEngine&& other) noexcept
      : model_(std::exchange(other.model_, std::nullopt)),
        loaded_model_path_(std::exchange(other.loaded_model_path_, std::nullopt)),
        max_tokens_per_second_(other.max_tokens_per_second_) {}
  MoonshineStreamingEngine& operator=(MoonshineStreamingEngine&& other) noexcept {
    if (this != &other) {
      unload();
      model_ = std::exchange(other.model_, std::nullopt);
      loaded_model_path_ = std::exchange(other.loaded_model_path_, std::nullopt);
      max_tokens_per_second_ = other.max_tokens_per_second_;
    }
    return *this;
  }
  ~MoonshineStreamingEngine() { unload(); }

  std::expected<void, MoonshineError> load_model(const std::filesystem::path& folder);
  // "Streaming model not loaded" without a model; otherwise the model's error unchanged.
  std::expected<TranscriptionResult, MoonshineEngineError> transcribe_samples(std::span<const float> samples) const;
  // Releases the model and clears the path; does nothing (and logs nothing) without a model.
  void unload();

  const std::optional<std::filesystem::path>& loaded_model_path() const { return loaded_model_path_; }
  bool is_loaded() const { return model_.has_value(); }
  float max_tokens_per_second() const { return max_tokens_per_second_; }

 private:
  std::optional<MoonshineStreamingModel> model_;
  std::optional<std::filesystem::path> loaded_model_path_;
  float max_tokens_per_second_ = kMaxTokensPerSecond;
};

}  // namespace orvalo::speech_engines::moonshine
