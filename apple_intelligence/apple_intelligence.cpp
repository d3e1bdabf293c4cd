/*
 * Answers a text request through a C interface by running it over a replaceable model and packing
 * the outcome into a heap record. A call builds a backend and passes it with both texts to
 * generate, which yields either the text or a reason; make_response turns that into the record the
 * caller later hands to free_apple_llm_response. The backend built here reports itself
 * unavailable, so a call ends at the first check in generate, before any prompt is used.
 */
#include "apple_intelligence/apple_intelligence.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace orvalo::apple_intelligence {
namespace {

// The length of the Unicode white-space character at the start of `s`, or 0.
std::size_t white_space_at(std::string_view s) {
  // Where char is signed, byte 0xC2 would compare as -62 and miss the tests below, hence the cast.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  const unsigned char c = b(0);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;            // U+0085, U+00A0
  if (c == 0xE1 && s.size() >= 3 && b(1) == 0x9A && b(2) == 0x80) return 3;              // U+1680
  if (c == 0xE2 && s.size() >= 3) {
    // U+2003 is E2 80 83 and passes, as 0x83 lies between 0x80 and 0x8A; the zero-width space
    // U+200B ends in 0x8B and stays part of a word.
    if (b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF) && b(2) >= 0x80) return 3;  // U+2000-200A, 2028, 2029, 202F
    if (b(1) == 0x81 && b(2) == 0x9F) return 3;                                          // U+205F
  }
  if (c == 0xE3 && s.size() >= 3 && b(1) == 0x80 && b(2) == 0x80) return 3;              // U+3000
  return 0;
}

// A NUL-terminated copy with the C allocator.
char* c_copy(std::string_view text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

// The stand-in for a system without a language model.
class NoSystemModel final : public Backend {
 public:
  bool available() override { return false; }
  std::expected<std::string, std::string> structured(std::string_view, std::string_view) override {
    return std::unexpected(std::string(kUnavailable));
  }
  std::expected<std::string, std::string> plain(std::string_view, std::string_view) override {
    return std::unexpected(std::string(kUnavailable));
  }
};

}  // namespace

std::string limit_words(std::string_view text, int32_t max_words) {
  if (max_words <= 0) return std::string(text);
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const auto w = white_space_at(text.substr(i))) {
      i += w;
      continue;
    }
    // Stepping one byte at a time cannot split a UTF-8 character: the lead bytes tested for never
    // occur as continuation bytes.
    const std::size_t start = i;
    while (i < text.size() && white_space_at(text.substr(i)) == 0) ++i;
    words.push_back(text.substr(start, i - start));
  }
  // With " a  b c", a limit of 3 returns the text with its spacing intact, while a limit of 2
  // gives "a b".
  if (words.size() <= static_cast<std::size_t>(max_words)) return std::string(text);
  std::string out;
  for (int32_t k = 0; k < max_words; ++k) {
    if (k) out += ' ';
    out += words[static_cast<std::size_t>(k)];
  }
  return out;
}

std::expected<std::string, std::string> generate(Backend& backend, std::string_view system_prompt,
                                                 std::string_view user_text, int32_t max_tokens) {
  if (!backend.available()) return std::unexpected(std::string(kUnavailable));
  auto candidate = backend.structured(system_prompt, user_text);
  if (!candidate) candidate = backend.plain(system_prompt, user_text);
  if (!candidate) return std::unexpected(candidate.error());
  return limit_words(*candidate, max_tokens);
}

AppleLLMResponse* make_response(const std::expected<std::string, std::string>& result) {
  // Zeroed memory starts the record as a failure with both texts null, so each branch sets only
  // what differs.
  auto* record = static_cast<AppleLLMResponse*>(std::calloc(1, sizeof(AppleLLMResponse)));
  if (!record) std::abort();  // nothing sensible to hand back; callers rely on a record
  if (result) {
    record->response = c_copy(*result);
    record->success = record->response ? 1 : 0;
    if (!record->response) record->error_message = c_copy("Unknown error");
  } else {
    record->error_message = c_copy(result.error().empty() ? std::string_view("Unknown error") : std::string_view(result.error()));
  }
  return record;
}

}  // namespace orvalo::apple_intelligence

extern "C" {

// Must agree with NoSystemModel::available, which decides what a generation call does.
int32_t is_apple_intelligence_available(void) { return 0; }

AppleLLMResponse* process_text_with_system_prompt_apple(const char* system_prompt, const char* user_text, int32_t max_tokens) {
  orvalo::apple_intelligence::NoSystemModel model;
  // A null argument becomes an empty text, because a string_view must not be built from a null
  // pointer.
  return orvalo::apple_intelligence::make_response(orvalo::apple_intelligence::generate(
      model, system_prompt ? system_prompt : "", user_text ? user_text : "", max_tokens));
}

void free_apple_llm_response(AppleLLMResponse* response) {
  if (!response) return;
  std::free(response->response);
  std::free(response->error_message);
  std::free(response);
}

}
