// Bridge to the operating system's on-device language model. Linux has none: the bridge reports
// it unavailable and processing answers null.
#pragma once

extern "C" {
// True when the operating system's language model can be used.
bool is_apple_intelligence_available();
// Runs `text` through the model with `system_prompt`; returns a string the caller frees with
// free_apple_llm_response, or null when the model is unavailable.
char* process_text_with_system_prompt_apple(const char* system_prompt, const char* text);
void free_apple_llm_response(char* response);
}
