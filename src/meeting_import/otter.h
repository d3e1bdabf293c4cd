// Otter's plain-text transcript export: a few header lines (a title, "Recorded on: ..."), then
// for each turn a line "<speaker name> <m:ss or h:mm:ss>" followed by what was said.
//
// The user's own turns (matched against the self name) are labelled "you", every other speaker
// "them:<n>" numbered in order of first appearance, with the names as written kept in
// `speaker_names`. Pure apart from reading the clock for a transcript without a usable date.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "meeting_import/types.h"

namespace orvalo::meeting_import {

// One meeting for the transcript, or none when no turn carries any text. `title_hint` becomes
// the id, and the title when the first header line is missing or longer than 120 bytes.
std::optional<ImportedMeeting> parse_otter_txt(std::string_view title_hint, std::string_view content,
                                               const std::optional<std::string>& self_name,
                                               const core::Clock& clock = core::Clock::system());

// The same with the number of turns and of speakers bounded: a transcript with more than
// `max_segments` turns that carry text is refused with "more than <n> turns", one that names more
// than `max_speakers` different speakers (with text or not) with "more than <n> speakers", as soon
// as the next one is met (what was read of it is dropped), so that one meeting never holds more
// records than that. Each speaker's name is held once while the transcript is read.
std::expected<std::optional<ImportedMeeting>, std::string> parse_otter_transcript(
    std::string_view title_hint, std::string_view content, const std::optional<std::string>& self_name,
    const core::Clock& clock, std::size_t max_segments, std::size_t max_speakers = SIZE_MAX);

}  // namespace orvalo::meeting_import
