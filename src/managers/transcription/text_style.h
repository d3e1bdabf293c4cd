// The text style applied last to a transcript: formal keeps it, casual drops full stops at the end
// and before whitespace, very casual also lower-cases everything. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "managers/transcription/seams.h"

namespace orvalo::managers::transcription {

std::string apply_text_style(std::string_view text, TextStyle style);

// "Formal", "Casual" or "VeryCasual" (the form in log lines).
std::string_view text_style_name(TextStyle style);

}  // namespace orvalo::managers::transcription
