// The output filter for raw speech-model text: drops whole outputs that are known hallucinations
// or only backchannel sounds, removes filler words and stutters, fixes spacing, cuts trailing
// video outros and normalises two brand names.
//
//   filter_transcription_output("Um, I think that we should go", "en")  // "I think that we should go"
//   filter_transcription_output("Thank you for watching.", "auto")      // ""
//
// Pure and thread-safe; the fixed patterns are compiled once per process on first use. Removals
// are logged at debug level under kTextLogTarget without the dictated text itself (that goes to
// trace level only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvalo::audio_toolkit::text {

inline constexpr std::string_view kTextLogTarget = "orvalo_app_lib::audio_toolkit::text";

// How much a text looks like English, which decides whether ambiguous fillers are removed.
enum class EnglishLikeness { English, TooShort, NotEnglish };

EnglishLikeness classify_english(std::string_view text);

// The filler words the filter removes ("uh", "um", …, each as a whole word with one comma or full
// stop after it), as a set: bit k stands for filler_word(k).
using FillerSet = std::uint32_t;
std::size_t filler_word_count();
std::string_view filler_word(std::size_t k);
// `text` without the fillers of `set`.
std::string remove_fillers(std::string_view text, FillerSet set);

// `language` is a recognition language code ("de"), "auto" or empty. Returns the cleaned text,
// empty when nothing usable was said.
std::string filter_transcription_output(std::string_view text, std::string_view language);

}  // namespace orvalo::audio_toolkit::text
