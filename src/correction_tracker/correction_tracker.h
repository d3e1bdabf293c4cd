// Learning dictionary entries from the user's edits: after a dictation paste, the field's settled
// text is compared with what was pasted; a pasted word the user replaced by a word similar in
// letters and in sound is offered once on the correction card.
//
//   // paste step (after a successful paste):
//   *record->value = correction_tracker::LastPaste{text, clock.monotonic()};        // correction_tracker::LastPasteRecord
//   // watcher, on the main thread, once the field has been quiet:
//   correction_tracker::offer_correction(app, field_text);          // at most one card
//   // fallback when the watched element cannot be read:
//   correction_tracker::check_focused_field(app);
//
// State (both in the application's state map, each behind its own mutex, held only to copy or
// update the value): `correction_tracker::LastPasteRecord` (the last paste) and `correction_tracker::CorrectionState` (the
// pending pair and the pairs offered since the last watch). The detection runs without locks.
// Log lines never hold a word: each is written "<N chars>".
//
// Threads: the pure functions and recent_paste/detect_corrections are safe from any thread;
// offer_correction and check_focused_field are meant for the main thread (the card is posted there).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "correction_tracker/types.h"

namespace orvalo::shell {
class App;
class StateMap;
}  // namespace orvalo::shell

namespace orvalo::correction_tracker {

// A paste is consulted while fewer than this many whole seconds have passed since it.
inline constexpr long long kPasteWindowSeconds = 301;
// The least similarity of a pair that counts as a misheard word.
inline constexpr double kMinSimilarity = 0.7;

// The clock recent_paste reads (the real one until a test sets another; null restores it).
void set_clock(core::Clock* clock);

// `word` without the ASCII punctuation (U+0021-002F, 003A-0040, 005B-0060, 007B-007E) at its ends.
std::string normalize_word(std::string_view word);
// One digit per letter a-z from the sound table; upper-case ASCII kept; other characters below
// U+00AA dropped; alphanumerics from U+00AA kept; a character equal to the last one kept is
// not repeated.
std::string phonetic_code(std::string_view word);
// Jaro-Winkler similarity over code points (prefix scale 0.1, at most 4, applied above 0.7).
double jaro_winkler(std::string_view a, std::string_view b);
// 0.6 x Jaro-Winkler of the lower-cased words + 0.4 x Jaro-Winkler of their phonetic codes.
double word_similarity(std::string_view a, std::string_view b);

// The last paste's text while it is recent (also when the clock reads earlier than the paste).
std::optional<std::string> recent_paste(shell::StateMap& state);
// The candidate pairs of `paste` in `field`, in word order: the pasted words are located in the
// field (best-scoring window; long pastes need 3 of 5 words equal) and each changed word similar
// enough is kept. Empty when either text has no words or the locate fails.
std::vector<DetectedCorrection> find_corrections(std::string_view paste, std::string_view field);
// find_corrections of the recent paste; none without a recent paste.
std::optional<std::vector<DetectedCorrection>> detect_corrections(shell::StateMap& state, std::string_view field);

// Runs the detection and, when no card is pending, offers the first pair not offered yet: marks
// it offered and pending and posts the card to the main thread.
void offer_correction(shell::App& app, std::string_view field);
// Without a recent paste: nothing. Otherwise reads the focused field (text before and after the
// caret joined) and offers from it; an unreadable field ends with a debug line.
void check_focused_field(shell::App& app);

}  // namespace orvalo::correction_tracker
