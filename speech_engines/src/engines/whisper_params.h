// The parameters the Whisper engine hands whisper.cpp, built by pure functions so they can be
// checked field by field.
#pragma once

#include <whisper.h>

#include <atomic>
#include <optional>
#include <string>

namespace orvalo::speech_engines {

// What one Whisper run needs from its caller.
struct WhisperRunParameters {
  // None, "" or "auto": whisper.cpp detects the language.
  std::optional<std::string> language;
  bool translate = false;
  std::string initial_prompt;
  float no_speech_thold = 0.2f;
  bool suppress_blank = true;
  bool suppress_nst = true;
  bool print_special = false;
  bool print_progress = false;
  bool print_realtime = false;
  bool print_timestamps = false;
  // While set, the run aborts (read with acquire ordering); null for no abort signal.
  const std::atomic<bool>* abort = nullptr;
};

// The context parameters: GPU on (device 0), no flash attention, no DTW timestamps, 128 MiB DTW memory.
whisper_context_params whisper_context_parameters();

// The abort hook installed in every run: true while the flag behind `data` is set.
bool whisper_abort_hook(void* data);

// Full-run parameters over beam search (3 beams, patience -1) with the run's settings. Holds the
// NUL-terminated copies of language and prompt that `params` points at, so it neither copies nor
// moves.
class WhisperFullParams {
 public:
  explicit WhisperFullParams(const WhisperRunParameters& run);
  WhisperFullParams(const WhisperFullParams&) = delete;
  WhisperFullParams& operator=(const WhisperFullParams&) = delete;

  const whisper_full_params& params() const { return params_; }
  // True when the run leaves the language to detection.
  bool detects_language() const { return detect_; }

 private:
  std::string language_;
  std::string prompt_;
  bool detect_ = true;
  whisper_full_params params_;
};

}  // namespace orvalo::speech_engines
