/*
 * Loads a whisper.cpp model, runs it over samples and turns the segments it finds into joined
 * text, timed pieces and a language. Loading creates a context and then a decoding state from it,
 * and a run is refused until both exist. The results live in that state, so a run copies them out
 * before it returns. Strings from the library pass a null and UTF-8 check on the way.
 */
#include "speech_engines/src/engines/whisper_engine.h"

#include <whisper.h>

#include <mutex>
#include <string>

#include "logging/log.h"
#include "speech_engines/src/engines/text.h"

namespace orvalo::speech_engines {
namespace {

void whisper_log(enum ggml_log_level level, const char* message, void*) {
  if (message == nullptr) return;
  std::string_view text(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  // A message made only of line breaks has nothing left to log.
  if (text.empty()) return;
  logging::Level ours = logging::Level::Debug;
  switch (level) {
    case GGML_LOG_LEVEL_ERROR: ours = logging::Level::Error; break;
    case GGML_LOG_LEVEL_WARN: ours = logging::Level::Warn; break;
    case GGML_LOG_LEVEL_DEBUG: ours = logging::Level::Trace; break;
    default: ours = logging::Level::Debug; break;
  }
  if (logging::enabled(ours, kWhisperLogTarget)) logging::write(ours, kWhisperLogTarget, text);
}

// Failures keep their position: "ab" followed by a lone FF byte gives index 2 and length 1. The
// length stays unset when the text merely ends inside a sequence.
std::expected<std::string, WhisperError> checked_text(const char* raw) {
  if (raw == nullptr) return std::unexpected(WhisperError{WhisperErrorKind::NullPointer});
  std::string_view s(raw);
  if (auto bad = text::utf8_error(s)) {
    WhisperError e{WhisperErrorKind::InvalidUtf8};
    e.index = static_cast<int64_t>(bad->valid_up_to);
    if (bad->error_len) e.length = static_cast<int64_t>(*bad->error_len);
    return std::unexpected(e);
  }
  return std::string(s);
}

}  // namespace

void install_whisper_log_hook() {
  static std::once_flag once;
  // Later calls return without touching the callback, so each load can call this freely, also from
  // several threads.
  std::call_once(once, [] { whisper_log_set(whisper_log, nullptr); });
}

void WhisperEngine::ContextDeleter::operator()(whisper_context* c) const {
  if (c) whisper_free(c);
}

WhisperEngine::State::~State() {
  if (state) whisper_free_state(state);
  context.reset();  // the context goes after its state
}

std::expected<void, WhisperError> WhisperEngine::load_model(const std::filesystem::path& model_path) {
  install_whisper_log_hook();
  const std::string& path = model_path.native();
  // `c_str()` would end at an embedded NUL and name a different, shorter path, so such a path is
  // refused with the NUL's position.
  if (auto nul = path.find('\0'); nul != std::string::npos) {
    WhisperError e{WhisperErrorKind::NullByteInString};
    e.index = static_cast<int64_t>(nul);
    return std::unexpected(e);
  }
  whisper_context* raw = whisper_init_from_file_with_params_no_state(path.c_str(), whisper_context_parameters());
  if (raw == nullptr) return std::unexpected(WhisperError{WhisperErrorKind::InitError});
  std::shared_ptr<whisper_context> context(raw, ContextDeleter{});
  if (logging::enabled(logging::Level::Info, kWhisperLogTarget))
    logging::info(kWhisperLogTarget, "whisper system info: {}", whisper_print_system_info());
  whisper_state* state = whisper_init_state(context.get());
  if (state == nullptr) return std::unexpected(WhisperError{WhisperErrorKind::InitError});  // context released here
  auto holder = std::make_unique<State>();
  holder->state = state;
  // The context now has two owners, this holder and the engine, and is freed when the last one
  // lets go.
  holder->context = context;
  // The old model is dropped only here, after every step that can return an error, so a failed
  // load leaves it usable. The price is that both models are in memory together for a while.
  unload();
  loaded_model_path_ = model_path;
  context_ = std::move(context);
  state_ = std::move(holder);
  return {};
}

std::expected<TranscriptionResult, WhisperError> WhisperEngine::transcribe_samples(std::span<const float> samples,
                                                                                   const WhisperRunParameters& run) {
  // Checking the state is enough, because loading and unloading set or clear it together with the
  // context.
  if (!state_) return std::unexpected(WhisperError{WhisperErrorKind::ModelNotLoaded});
  // This object must live through the run, since the parameters point at strings it holds.
  WhisperFullParams full(run);
  const int code = whisper_full_with_state(context_.get(), state_->state, full.params(), samples.data(),
                                           static_cast<int>(samples.size()));
  if (code != 0) return std::unexpected(WhisperError::from_code(code));

  TranscriptionResult result;
  std::vector<TranscriptionSegment> segments;
  std::string joined;
  const int count = whisper_full_n_segments_from_state(state_->state);
  for (int i = 0; i < count; ++i) {
    auto segment_text = checked_text(whisper_full_get_segment_text_from_state(state_->state, i));
    if (!segment_text) return std::unexpected(segment_text.error());
    // The library counts in hundredths of a second, so 250 becomes 2.5.
    const float start = static_cast<float>(whisper_full_get_segment_t0_from_state(state_->state, i) / 100.0);
    const float end = static_cast<float>(whisper_full_get_segment_t1_from_state(state_->state, i) / 100.0);
    // Append before the move below, which leaves the segment's string without its text. Segments
    // keep their own white space; just the joined text is trimmed.
    joined += *segment_text;
    segments.push_back({start, end, std::move(*segment_text)});
  }
  result.text = std::string(text::trim(joined));
  result.segments = std::move(segments);
  // The language is filled in only after detection; a caller who named one does not get it back
  // here. An id without a name leaves the field at its default.
  if (full.detects_language()) {
    const int id = whisper_full_lang_id_from_state(state_->state);
    if (const char* code_text = whisper_lang_str(id)) {
      auto language = checked_text(code_text);
      if (!language) return std::unexpected(language.error());
      result.language = std::move(*language);
    }
  }
  return result;
}

// Resetting empty members does nothing, so this can run twice or on an engine that never loaded a
// model.
void WhisperEngine::unload() {
  loaded_model_path_.reset();
  state_.reset();
  context_.reset();
}

}  // namespace orvalo::speech_engines
