// The text style applied last to a transcript: formal keeps it, casual drops full stops at the end
// and before whitespace, very casual also lower-cases everything. Pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "managers/transcription/seams.h"

namespace orvalo::managers::transcription {

std::string apply_text_style(std::string_view text, TextStyle style);

// The style for text going to `app_name`: the first mapping whose name equals it (ASCII letters
// compared without case), else the default style; the default without an application.
TextStyle text_style_for_app(const AppSettings& settings, std::optional<std::string_view> app_name);

// "Formal", "Casual" or "VeryCasual" (the form in log lines).
std::string_view text_style_name(TextStyle style);

}  // namespace orvalo::managers::transcription
