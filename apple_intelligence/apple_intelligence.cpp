#include "apple_intelligence/apple_intelligence.h"

#include <cstdlib>

extern "C" {
bool is_apple_intelligence_available() { return false; }
char* process_text_with_system_prompt_apple(const char*, const char*) { return nullptr; }
void free_apple_llm_response(char* response) { std::free(response); }
}
