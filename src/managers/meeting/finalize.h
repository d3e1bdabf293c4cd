// The last steps of a stopped recording, also used when kept audio is transcribed again: removing
// microphone segments that only repeat what the other side said (their voice picked up from the
// speakers), and building meeting.wav from the two channel files.
//
//   auto dropped = drop_echo_bleed_segments(db, id);                    // count or database error
//   auto wav = finalize_meeting_audio(folder, has_system_audio, keep);  // <folder>/meeting.wav
//
// Pure file and database work; safe from any thread for different meetings.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/sqlite.h"

namespace orvalo::managers::meeting {

inline constexpr std::int64_t kEchoToleranceMs = 1500;
inline constexpr std::size_t kEchoMinWords = 4;
inline constexpr double kEchoMinSimilarity = 0.75;

// Lower-cased words: every character that is neither a letter nor a digit (any script) splits.
std::vector<std::string> segment_words(std::string_view text);

// The larger of the edit similarity (over the words joined by spaces, counted in characters) and
// the word coverage of `mic` by `reference`.
double echo_similarity(const std::vector<std::string>& mic, const std::vector<std::string>& reference);

// Deletes each "you" segment of at least 4 words that overlaps (within 1,500 ms) a "them…"
// segment it matches with a similarity of at least 0.75; the number deleted, or the first
// database error (deletions already done stay).
std::expected<std::size_t, core::sqlite::Error> drop_echo_bleed_segments(core::sqlite::Database& db,
                                                                        std::string_view meeting_id);

// Writes <folder>/meeting.wav: the saturated sum of mic.wav and system.wav (as long as the longer)
// when there is system audio and system.wav exists, else mic.wav copied (keep) or renamed. The
// channel files are mended first (mend_meeting_wav), so every sample on disk is used. Unless
// `keep_channel_files`, the channel files are removed afterwards, and only once meeting.wav holds
// all their samples and is synced to the disk (a system.wav that holds samples is never removed
// beside a renamed mic.wav). The path or the error's text; on an error both channel files stay.
std::expected<std::filesystem::path, std::string> finalize_meeting_audio(const std::filesystem::path& folder,
                                                                         bool has_system_audio,
                                                                         bool keep_channel_files);

}  // namespace orvalo::managers::meeting
