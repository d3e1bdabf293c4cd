/*
 * Fills whisper.cpp's context and run parameters, starting from the library's defaults and
 * overwriting chosen fields. The run parameters hold plain pointers to the object's own strings
 * and to the caller's abort flag. Both the object and the flag must therefore outlive the run.
 */
#include "speech_engines/src/engines/whisper_params.h"

namespace orvalo::speech_engines {

whisper_context_params whisper_context_parameters() {
  whisper_context_params p = whisper_context_default_params();
  p.use_gpu = true;
  p.flash_attn = false;
  p.gpu_device = 0;
  p.dtw_token_timestamps = false;
  p.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  p.dtw_n_top = -1;
  p.dtw_aheads = whisper_aheads{0, nullptr};
  p.dtw_mem_size = 134217728;
  return p;
}

bool whisper_abort_hook(void* data) {
  // A null pointer reads as "keep going", so runs without a flag can use the same hook.
  return data != nullptr && static_cast<const std::atomic<bool>*>(data)->load(std::memory_order_acquire);
}

WhisperFullParams::WhisperFullParams(const WhisperRunParameters& run)
    : params_(whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH)) {
  params_.beam_search.beam_size = 3;
  params_.beam_search.patience = -1.0f;
  // Detection is decided on the copied string, so a language that begins with a NUL counts as
  // empty and is detected.
  if (run.language) {
    language_ = run.language->c_str();  // a NUL inside ends the copy
    params_.language = language_.c_str();
    detect_ = language_.empty() || language_ == "auto";
  } else {
    params_.language = nullptr;
    detect_ = true;
  }
  params_.translate = run.translate;
  params_.print_special = run.print_special;
  params_.print_progress = run.print_progress;
  params_.print_realtime = run.print_realtime;
  params_.print_timestamps = run.print_timestamps;
  params_.suppress_blank = run.suppress_blank;
  params_.suppress_nst = run.suppress_nst;
  params_.no_speech_thold = run.no_speech_thold;
  prompt_ = run.initial_prompt.c_str();
  params_.initial_prompt = prompt_.c_str();
  params_.abort_callback = whisper_abort_hook;
  // The cast only satisfies the callback's `void*`; the hook reads the flag and does not write it.
  params_.abort_callback_user_data = const_cast<std::atomic<bool>*>(run.abort);
}

}  // namespace orvalo::speech_engines
