// The rule-based clean-up of a dictation that no language model polished: seven fixed rewrites of
// English text, each on the output of the one before.
//
//   1. compound ordinals            twenty-first -> 21st
//   2. ordinals in dates            the fifth of May -> the 5th of May
//   3. spoken numbers               two and a half -> 2.5 (see spoken_numbers.h)
//   4. clock times with a.m./p.m.   3 30 pm -> 3:30pm
//   5. clock times after a preposition   at 3 30 -> at 3:30
//   6. numeric ranges               5 to 10 -> 5 - 10
//   7. spoken web addresses         example dot com slash pricing -> https://example.com/pricing
//
// Steps 2 and 3 re-join the words with single spaces, so the result is always on one line. A pure
// function, safe from any thread; its patterns are compiled once per process on first use.
#pragma once

#include <string>
#include <string_view>

#include "audio_toolkit/post_process/spoken_numbers.h"

namespace orvalo::audio_toolkit::post_process {

// The cleaned text; empty for an empty or all-white-space input. Never fails.
std::string post_process_text(std::string_view text);

// The steps other than the spoken numbers, each on its own (post_process_text runs them in the
// order above). Each returns its input rewritten; none fails.
std::string compound_ordinals(std::string_view text);
std::string date_ordinals(std::string_view text);  // re-joins the words with single spaces
std::string clock_times_am_pm(std::string_view text);
std::string clock_times_after_preposition(std::string_view text);
std::string numeric_ranges(std::string_view text);
std::string spoken_web_addresses(std::string_view text);

}  // namespace orvalo::audio_toolkit::post_process
