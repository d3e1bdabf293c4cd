#include "app/llm_preload.h"

namespace orvalo::app {

StartupLlmPreload startup_llm_preload(const settings::AppSettings& settings) {
  const auto mode = settings.dictation_transcription_mode.value_or(settings.transcription_mode);
  if (mode == settings::TranscriptionMode::Cloud) return StartupLlmPreload::Nothing;
  if (!settings.ai_polish_enabled) return StartupLlmPreload::Nothing;
  return settings.local_model_server_enabled ? StartupLlmPreload::LocalServer : StartupLlmPreload::OnDevice;
}

}  // namespace orvalo::app
