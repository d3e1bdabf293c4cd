// The text steps of a dictation that decide what the words are for: a spoken voice command, or
// ordinary text whose snippet triggers are swapped for private-use placeholders until the
// clean-up is done.
//
//   if (auto i = choose_voice_command(transcript, settings.voice_commands)) run(settings.voice_commands[*i]);
//   text = apply_snippet_placeholders(text, settings.snippets, placeholders);
//
// Whole-word patterns are "(?i)\b...\b" around the escaped text, with Unicode word boundaries.
// The fixed filler patterns are compiled once; the patterns of triggers and snippets are compiled
// once per distinct text and kept (the settings rarely change). Safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "actions/dictation_task.h"
#include "settings/records.h"

namespace orvalo::actions {

// Filler phrases, then filler words, removed before a transcript is compared with the triggers.
inline constexpr std::string_view kCommandFillerPhrases[] = {"hey orvalo", "ok orvalo",  "okay orvalo", "can you",
                                                             "could you",  "would you", "for me",      "real quick"};
inline constexpr std::string_view kCommandFillerWords[] = {"please", "just", "now", "orvalo", "hey", "ok",
                                                           "okay",   "um",   "uh",  "my",     "the", "a"};
// Below this edit ratio a trigger is near enough.
inline constexpr double kCommandRatioLimit = 0.25;
// The first private-use character and the last one a snippet placeholder may take.
inline constexpr char32_t kFirstPlaceholder = 0xE000;
inline constexpr char32_t kLastPlaceholder = 0xF8FF;

// The normalised text without fillers, single-spaced, with ASCII punctuation and white space
// trimmed from both ends; empty when nothing else remains.
std::string strip_command_fillers(std::string_view normalized);

// Edit distance over the longer length, both counted in characters; none when both are empty.
std::optional<double> command_edit_ratio(std::string_view a, std::string_view b);

// The position of the command the transcript asks for: an exact trigger, a trigger of two or more
// words inside it, else the nearest trigger under the ratio limit (the earlier on a tie).
// Disabled commands and empty triggers never match.
std::optional<std::size_t> choose_voice_command(std::string_view transcript,
                                                std::span<const settings::VoiceCommand> commands);

// The placeholder of the snippet at `position` (U+E000 + position, UTF-8); none past U+F8FF.
std::optional<std::string> snippet_placeholder(std::size_t position);

// Every snippet trigger found as a whole word is replaced by its placeholder (appended to
// `placeholders`), or, past the private-use block, by its expansion taken literally.
std::string apply_snippet_placeholders(std::string_view text, std::span<const settings::Snippet> snippets,
                                       std::vector<SnippetPlaceholder>& placeholders);

// Each placeholder replaced by its expansion, in list order, literally.
std::string restore_snippet_placeholders(std::string text, std::span<const SnippetPlaceholder> placeholders);

}  // namespace orvalo::actions
