// The Parakeet TDT model: three ONNX Runtime sessions (preprocessor "nemo128", encoder,
// decoder_joint) and the vocabulary, loaded from a model folder, plus the greedy transducer
// decoding that turns a batch of waveforms into token texts, timestamps and cleaned text.
//
//   auto model = ParakeetModel::create(folder, /*quantized=*/true);   // int8 files tried first
//   auto outputs = model->transcribe_batch(samples, /*batch=*/1, {n});  // one ParakeetOutput per item
//
// Files: "encoder-model[.int8].onnx", "decoder_joint-model[.int8].onnx", "nemo128.onnx" (never
// int8), "vocab.txt" ("<token> <id>" per line, "<blk>" is the blank). Nothing is read from the
// folder after loading. A model is used by one thread at a time; logs go to
// speech_engines::engines::parakeet::model.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "speech_engines/src/engines/errors.h"
#include "speech_engines/src/engines/ort.h"

namespace orvalo::speech_engines::parakeet {

inline constexpr std::string_view kLogTarget = "speech_engines::engines::parakeet::model";
// Seconds per encoder output frame.
inline constexpr float kFrameSeconds = 0.08f;
// Tokens emitted on one frame before decoding moves on.
inline constexpr int kMaxSymbolsPerFrame = 10;

// One decoded batch item: cleaned text, one start time and one text per emitted token.
struct ParakeetOutput {
  std::string text;
  std::vector<float> timestamps;
  std::vector<std::string> tokens;
};

// The parsed "vocab.txt": token texts by id ("▁" already a space) and the blank id, if any.
struct Vocabulary {
  std::vector<std::string> tokens;
  std::optional<uint64_t> blank_id;
};

// Parses vocabulary text; malformed lines are skipped. Ids of 2^24 and above are treated as
// malformed, so a corrupt file cannot make the table huge.
Vocabulary parse_vocabulary(std::string_view text);

// The clean-up of concatenated token texts: a leading white-space character and white space
// before a non-word character or the end are removed; white space before a word becomes " ".
std::string clean_text(std::string_view concatenated);

// Index of the largest value; ties go to the later index.
size_t argmax_last(std::span<const float> values);

class ParakeetModel {
 public:
  // Opens the three sessions (encoder, decoder_joint, preprocessor, in that order) and reads the
  // vocabulary; the first failure ends the load.
  static std::expected<ParakeetModel, ParakeetError> create(const std::filesystem::path& folder, bool quantized);
  // Chooses the file for `name` ("{name}.int8.onnx" first when `quantized`) and opens it.
  static ort::Result<ort::Session> init_session(const std::filesystem::path& folder, std::string_view name, bool quantized);

  ParakeetModel(ParakeetModel&& other) noexcept;
  ParakeetModel& operator=(ParakeetModel&&) noexcept;
  ~ParakeetModel();

  // `waveforms` holds `batch` rows of equal length; `lengths` one value per row.
  std::expected<std::vector<ParakeetOutput>, ParakeetError> transcribe_batch(std::span<const float> waveforms, int64_t batch,
                                                                            std::span<const int64_t> lengths) const;

  const std::vector<std::string>& vocab() const { return vocab_; }
  int32_t blank_idx() const { return blank_idx_; }
  size_t vocab_size() const { return vocab_size_; }

 private:
  ParakeetModel() = default;
  void release();
  std::expected<ParakeetOutput, ParakeetError> decode_item(std::span<const float> encoded, int64_t frames, int64_t dim,
                                                           int64_t length) const;

  std::optional<ort::Session> encoder_;
  std::optional<ort::Session> decoder_joint_;
  std::optional<ort::Session> preprocessor_;
  std::vector<std::string> vocab_;
  int32_t blank_idx_ = 0;
  size_t vocab_size_ = 0;
};

}  // namespace orvalo::speech_engines::parakeet
