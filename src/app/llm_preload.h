// The start-up choice of which language model to warm up, after the leftover model server of an
// earlier run has been cleaned up: none in cloud dictation or without polish; with polish, the
// user's own local model server when it is turned on, else the on-device model.
//
//   switch (app::startup_llm_preload(settings)) { ... }   // then local_server::warm_up or gemma::preload
#pragma once

#include "settings/app_settings.h"

namespace orvalo::app {

enum class StartupLlmPreload { Nothing, LocalServer, OnDevice };

// The dictation mode (dictation_transcription_mode, else transcription_mode), ai_polish_enabled and
// local_model_server_enabled decide.
StartupLlmPreload startup_llm_preload(const settings::AppSettings& settings);

}  // namespace orvalo::app
