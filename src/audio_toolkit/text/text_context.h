// Small text helpers for the text-field context that goes with a polished dictation.
#pragma once

#include <string>
#include <string_view>

namespace orvalo::audio_toolkit::text {

// The last at most 500 bytes of `text`, the start moved forward to a character boundary; a text of
// 500 bytes or less is returned whole.
std::string text_tail_500(std::string_view text);

// The first at most 500 bytes of `text`, the end moved back to a character boundary.
std::string text_head_500(std::string_view text);

// False for an empty text; true when it contains ". ", ", ", "! ", "? ", ": " or "; ", or has more
// than four words separated by white space.
bool is_sentence_like(std::string_view text);

}  // namespace orvalo::audio_toolkit::text
