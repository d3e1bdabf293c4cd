// Bridge to the operating system's on-device language model: three C functions and a plain C
// record, so the core never touches the system framework itself. Linux has no such model: the
// bridge reports it unavailable and every generation fails with "Apple Intelligence is not
// currently available on this device."
//
//   AppleLLMResponse* r = process_text_with_system_prompt_apple(instructions, chunk, 300);
//   std::string text = r->success == 1 ? (r->response ? r->response : "")
//                                      : (r->error_message ? r->error_message : "Unknown error");
//   free_apple_llm_response(r);   // exactly once, on every path
//
// The generation logic (a structured answer first, one plain retry, then the word limit) is
// written over a small backend interface below, so it can run against a scripted model. Every
// function is safe from any thread; calls share nothing.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#include <expected>
#include <string>
#include <string_view>
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Allocated with the C allocator; owns both texts. Exactly one of `response` (success 1) and
// `error_message` (success 0) is set.
typedef struct AppleLLMResponse {
  char* response;
  int32_t success;
  char* error_message;
} AppleLLMResponse;

// 1 when the system language model can be used now, else 0. Never blocks.
int32_t is_apple_intelligence_available(void);
// The model's answer to `user_text` under the instructions `system_prompt`, cut to `max_tokens`
// words when that is positive. Blocks until done; never returns null.
AppleLLMResponse* process_text_with_system_prompt_apple(const char* system_prompt, const char* user_text,
                                                        int32_t max_tokens);
// Frees the record and its texts; does nothing for null.
void free_apple_llm_response(AppleLLMResponse* response);

#ifdef __cplusplus
}

namespace orvalo::apple_intelligence {

inline constexpr const char* kUnavailable = "Apple Intelligence is not currently available on this device.";

// One session on the system model: a structured answer (an object with one string property
// "cleanedText") or a plain text answer, or the model's description of the failure.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual bool available() = 0;
  virtual std::expected<std::string, std::string> structured(std::string_view system_prompt, std::string_view user_text) = 0;
  virtual std::expected<std::string, std::string> plain(std::string_view system_prompt, std::string_view user_text) = 0;
};

// More than `max_words` words (split at runs of Unicode white space): the first `max_words`
// joined by single spaces. Otherwise, or when `max_words` is zero or negative, `text` unchanged.
std::string limit_words(std::string_view text, int32_t max_words);

// Unavailable: kUnavailable. Else the structured answer, or after any failure of it the plain
// answer, with the word limit applied; when both fail, the second failure's description.
std::expected<std::string, std::string> generate(Backend& backend, std::string_view system_prompt,
                                                 std::string_view user_text, int32_t max_tokens);

// A new record holding `result` (success with its text, or failure with its reason).
AppleLLMResponse* make_response(const std::expected<std::string, std::string>& result);

}  // namespace orvalo::apple_intelligence
#endif
