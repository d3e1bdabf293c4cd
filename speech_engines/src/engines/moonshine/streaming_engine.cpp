/*
 * Keeps at most one loaded streaming model and turns recordings into text with it. A transcription
 * first checks for a model, has it generate token ids within the tokens-per-second budget, then
 * decodes those ids with the model's own tokenizer.
 */
#include "speech_engines/src/engines/moonshine/streaming_engine.h"

#include "logging/log.h"

namespace orvalo::speech_engines::moonshine {
namespace {
constexpr std::string_view kLogTarget = "speech_engines::engines::moonshine::streaming_engine";
}

std::expected<void, MoonshineError> MoonshineStreamingEngine::load_model(const std::filesystem::path& folder) {
  // Dropping the old model before opening the new one means two sets of sessions are never held by
  // this engine at once.
  unload();
  auto model = MoonshineStreamingModel::create(folder);
  if (!model) return std::unexpected(model.error());
  model_.emplace(std::move(*model));
  loaded_model_path_ = folder;
  logging::info(kLogTarget, "Loaded Moonshine streaming model from {}", folder.string());
  return {};
}

std::expected<TranscriptionResult, MoonshineEngineError> MoonshineStreamingEngine::transcribe_samples(
    std::span<const float> samples) const {
  if (!model_) return std::unexpected(MoonshineEngineError::not_loaded(kStreamingModelNotLoaded));
  logging::debug(kLogTarget, "Transcribing {} samples ({:.2f}s) with streaming model", samples.size(),
                 static_cast<float>(samples.size()) / 16000.0f);
  auto ids = model_->generate(samples, max_tokens_per_second_);
  if (!ids) return std::unexpected(MoonshineEngineError(ids.error()));
  TranscriptionResult result;
  result.text = model_->tokenizer().decode(*ids);
  return result;
}

void MoonshineStreamingEngine::unload() {
  // A moved-from engine holds no model, so its destructor stops here.
  if (!model_) return;
  logging::debug(kLogTarget, "Unloading Moonshine streaming model");
  model_.reset();
  loaded_model_path_.reset();
}

}  // namespace orvalo::speech_engines::moonshine
