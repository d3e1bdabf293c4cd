// The guard between a local language model's polish and the paste: `strip_llm_preamble` removes
// the wrappers models put around an answer (code fences, a "Here's the cleaned text:" line, outer
// quotes), and `polish_result_acceptable` decides whether the answer is still a faithful polish of
// what was said. Two small text tests that shape the insertion next to the caret live here too.
//
//   std::string answer = strip_llm_preamble(model_output);
//   if (!answer.empty() && polish_result_acceptable(raw, answer)) text = answer;   // else keep raw
//
// Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvalo::prompts {

// The answer without a code fence, a preamble line before further lines, or outer double quotes;
// trimmed, possibly empty. Never fails.
std::string strip_llm_preamble(std::string_view answer);

// The significant words of `text`: pieces between white space, stripped of leading and trailing
// characters that are neither letters nor digits, lower-cased, kept when at least 3 characters long;
// in text order with repetitions.
std::vector<std::string> polish_words(std::string_view text);

// True when `polished` may replace the raw transcript `raw`: it is not empty, mostly uses the
// spoken words, keeps a plausible length, and resolved any spoken self-correction.
bool polish_result_acceptable(std::string_view raw, std::string_view polished);

// True exactly for ! ' ) , . : ; ? ] }
bool is_closing_punctuation(char32_t c);

// True when `text` ends (white space aside) with ",", ":" or ";", so a dictation continues its
// clause; false for an empty text, white space only, or a text ending in a blank line.
bool ends_with_open_clause(std::string_view text);

}  // namespace orvalo::prompts
