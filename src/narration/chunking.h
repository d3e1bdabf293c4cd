// Speech chunking: text to be spoken is cleaned of layout artefacts and cut into chunks that follow
// sentence ends, with size limits that grow along a short ramp of targets up to a maximum.
//
//   const auto text = narration::clean_text_for_reading(selection);
//   for (const auto& chunk : narration::chunk_text_for_speech(text, /*quick_start=*/on_device)) ...
//
// The speech cache is keyed by the exact chunk text, so these functions are pure and deterministic:
// a warm-up that chunks the same cleaned text requests exactly the chunks a reading will. Lengths
// and positions are UTF-8 bytes; white space is the Unicode White_Space property. Chunks are not
// trimmed (a chunk that starts after a sentence end keeps the white space after the mark), and no
// chunk is empty or white space only. Safe from any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::narration {

// Cloud voices (and the warm-up, narration speaking): targets 60, 240, 600 and at most 1200 bytes.
inline constexpr std::size_t kCloudTargets[] = {60, 240, 600};
inline constexpr std::size_t kCloudMax = 1200;
// The on-device voice: targets 45, 120, 200 and at most 380 bytes, and a first chunk of 91 bytes or
// more cut once more near its start (after a clause mark at 45 to 90 bytes, else before the last
// white space within 75 bytes) so that speech starts sooner.
inline constexpr std::size_t kQuickTargets[] = {45, 120, 200};
inline constexpr std::size_t kQuickMax = 380;
inline constexpr std::size_t kQuickCutFrom = 91;

// U+FFFC becomes a space; CR LF and lone CR become LF; within each paragraph (split at "\n\n")
// the lines are trimmed and joined by one space, or directly when the text so far ends in "-"
// (which is dropped); empty paragraphs go; the rest are joined by "\n\n".
std::string clean_text_for_reading(std::string_view text);

// Cuts `text` into pieces (after each line feed, and after ".", "!" or "?" followed by white space
// or the end), then packs whole pieces into chunks: a chunk ends before a piece that would take it
// past the current target (targets[number of chunks so far], the last one once they run out). A
// piece longer than `max` is packed word by word, joined by single spaces, up to `max`; a longer
// word is a chunk of its own. An empty `targets` counts as one target of `max`.
std::vector<std::string> split_into_chunks(std::string_view text, std::span<const std::size_t> targets,
                                           std::size_t max);

// split_into_chunks with the cloud parameters, or with the on-device ones and the first-chunk cut.
std::vector<std::string> chunk_text_for_speech(std::string_view text, bool quick_start);

}  // namespace orvalo::narration
