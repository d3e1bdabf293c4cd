// The system prompt of a local language-model polish: a fixed base prompt, one of five destination
// blocks chosen by where the text goes, and a Surrounding Context block built from the text around
// the caret of the focused field.
//
//   std::string_view base = polish_system_prompt();                        // warm-up: base alone
//   std::string prompt = build_polish_prompt("email", {.before = tail});   // every polish
//
// The fixed texts are program constants; the base prompt is joined once per process on first use
// and then shared read-only. Everything here is pure and safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text_field_context/text_field_context.h"

namespace orvalo::prompts {

// The text around the caret that goes with a dictation (any part may be empty).
struct PolishContext {
  std::string before;    // the sentence-like tail of the text before the caret
  std::string after;     // the head of the text after the caret
  std::string selected;  // the selection the dictation replaces, whole
};

// The context a dictation passes from its focused field: the last 500 bytes before the caret when
// they read like a sentence (else nothing), the first 500 bytes after it, and the whole selection;
// cuts fall on character boundaries.
PolishContext polish_context_from_field(const text_field_context::TextFieldContext& field);

// The base polish prompt.
std::string_view polish_system_prompt();

// The destination block of "email", "notes", "chat", "code" or "terminal" (exact, case-sensitive);
// nothing for any other name.
std::optional<std::string_view> destination_block(std::string_view destination);

// The rules of the Surrounding Context block, split at its insertion output boundary (two line
// breaks and "Output ONLY"): the rules before the first boundary and the closing sentence after it.
struct ContextRules {
  std::string_view rules;
  std::string_view closing;
};
// Splits `text`; a text without the boundary is a programming error and panics with "context rules
// must end with the insertion output boundary".
ContextRules split_context_rules(std::string_view text);
// The built-in Surrounding Context rules text.
std::string_view surrounding_context_rules();

// The full system prompt: the base prompt, then the destination's block when there is one, then
// the Surrounding Context block when any context text is non-empty. Never fails.
std::string build_polish_prompt(std::optional<std::string_view> destination, const PolishContext& context);

}  // namespace orvalo::prompts
