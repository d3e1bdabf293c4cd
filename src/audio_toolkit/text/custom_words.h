// Custom-word correction: spans of one to three transcript words that sound or look like one of
// the user's custom words are replaced by that word, in the casing the transcript used.
//
//   apply_custom_words("I asked chat gpt about it.", {"ChatGPT"}, 0.14)  // "I asked ChatGPT about it."
//
// Pure and thread-safe. The output is the input's words joined by single spaces.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::audio_toolkit::text {

// Default of the correction threshold setting.
inline constexpr double kDefaultWordCorrectionThreshold = 0.14;

// Replaces every span whose score against a custom word is below `threshold` (lower is closer).
// Custom words made only of spaces are ignored.
std::string apply_custom_words(std::string_view text, std::span<const std::string> custom_words, double threshold);

// The four-character sound code used to favour words that sound alike ('pfister' -> 'p123').
// Empty for an empty input.
std::string phonetic_code(std::string_view lower_word);

// Edit distance in code points.
std::size_t levenshtein(std::string_view a, std::string_view b);

}  // namespace orvalo::audio_toolkit::text
