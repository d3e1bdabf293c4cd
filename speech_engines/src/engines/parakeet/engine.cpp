/*
 * Turns one transcription into text plus timed sentence segments, and holds the model that does
 * it. transcribe_samples runs the model on a batch of one, then passes its output through
 * timed_tokens, group_words and group_sentences, each of which builds the next level from the one
 * before. load_model has to succeed before transcribe_samples can give a result, and unload_model
 * returns the engine to its empty state.
 */
#include "speech_engines/src/engines/parakeet/engine.h"

#include "speech_engines/src/engines/text.h"

namespace orvalo::speech_engines::parakeet {
namespace {

bool starts_with_space_or_marker(std::string_view s) { return s.starts_with(' ') || s.starts_with(text::kWordMarker); }

// The group must not be empty, since front and back give the times. The tokens " wor" and "ld"
// become "world", from the start of the first to the end of the second; the group is moved out
// last because those reads need it.
TimedWord close_word(std::vector<TimedToken>&& group) {
  std::string joined;
  for (const auto& token : group) {
    std::string_view piece = token.text;
    if (piece.starts_with(text::kWordMarker)) piece.remove_prefix(text::kWordMarker.size());
    else if (piece.starts_with(' ')) piece.remove_prefix(1);
    joined += piece;
  }
  TimedWord word;
  word.text = std::string(text::trim(joined));
  word.start = group.front().start;
  word.end = group.back().end;
  word.tokens = std::move(group);
  return word;
}

}  // namespace

std::vector<TimedToken> timed_tokens(const ParakeetOutput& output) {
  std::vector<TimedToken> tokens;
  const size_t n = std::min(output.tokens.size(), output.timestamps.size());
  for (size_t j = 0; j < n; ++j) {
    TimedToken token;
    token.text = output.tokens[j];
    token.start = output.timestamps[j];
    // With timestamps 0.08 and 0.24 the first token ends at 0.24 and the second at 0.24 + 0.05 =
    // 0.29. Tokens sharing a timestamp get zero length, except the last.
    token.end = j + 1 < output.timestamps.size() ? output.timestamps[j + 1] : output.timestamps[j] + kLastTokenSeconds;
    token.whitespace_only = text::trim(token.text).empty();
    tokens.push_back(std::move(token));
  }
  return tokens;
}

std::vector<TimedWord> group_words(const std::vector<TimedToken>& tokens) {
  std::vector<TimedWord> words;
  std::vector<TimedToken> group;
  auto close = [&] {
    if (group.empty()) return;
    TimedWord word = close_word(std::move(group));
    // A moved-from vector has no guaranteed content, so it is emptied before the next word
    // collects into it.
    group.clear();
    if (!word.text.empty()) words.push_back(std::move(word));
  };
  for (const auto& token : tokens) {
    if (token.whitespace_only) continue;
    if (starts_with_space_or_marker(token.text)) close();
    group.push_back(token);
  }
  // No later token opens a new word after the last one, so it is closed here.
  close();
  return words;
}

std::vector<TimedSentence> group_sentences(const std::vector<TimedWord>& words) {
  std::vector<TimedSentence> sentences;
  std::vector<TimedWord> current;
  for (size_t i = 0; i < words.size(); ++i) {
    current.push_back(words[i]);
    // The mark may stand anywhere in the word, so "3.5" ends a sentence just as "done." does.
    const bool ends = words[i].text.find_first_of(".!?") != std::string::npos;
    if (ends || i + 1 == words.size()) {
      TimedSentence sentence;
      for (size_t w = 0; w < current.size(); ++w) {
        if (w) sentence.text += ' ';
        sentence.text += current[w].text;
      }
      sentence.start = current.front().start;
      sentence.end = current.back().end;
      sentence.words = std::move(current);
      current.clear();
      sentences.push_back(std::move(sentence));
    }
  }
  return sentences;
}

std::expected<void, ParakeetError> ParakeetEngine::load_model(const std::filesystem::path& folder) {
  // The new model is built in full before the old one is dropped, so a failure keeps the old one
  // usable, and both are in memory for a moment.
  auto model = ParakeetModel::create(folder, /*quantized=*/true);
  if (!model) return std::unexpected(model.error());
  model_.reset();  // the previous model goes before the new one is stored
  model_.emplace(std::move(*model));
  loaded_model_path_ = folder;
  return {};
}

std::expected<TranscriptionResult, ParakeetEngineError> ParakeetEngine::transcribe_samples(std::span<const float> samples) {
  if (!model_) return std::unexpected(ParakeetEngineError::not_loaded(kModelNotLoaded));
  const int64_t lengths[] = {static_cast<int64_t>(samples.size())};
  auto outputs = model_->transcribe_batch(samples, 1, lengths);
  if (!outputs) return std::unexpected(ParakeetEngineError(outputs.error()));
  if (outputs->empty()) return std::unexpected(ParakeetEngineError(ParakeetError::io("No transcription result returned")));
  const ParakeetOutput& output = outputs->front();
  TranscriptionResult result;
  // The full text comes from the model's own clean-up and the segment texts from the joined words,
  // so their spacing can differ.
  result.text = output.text;
  std::vector<TranscriptionSegment> segments;
  for (auto& sentence : group_sentences(group_words(timed_tokens(output))))
    segments.push_back({sentence.start, sentence.end, std::move(sentence.text)});
  result.segments = std::move(segments);
  return result;
}

void ParakeetEngine::unload_model() {
  loaded_model_path_.reset();
  model_.reset();
}

}  // namespace orvalo::speech_engines::parakeet
