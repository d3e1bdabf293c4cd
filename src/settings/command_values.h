// Enumeration values given as text to the settings commands.
//
// A settings command that receives a sound theme, overlay position, paste method, typing tool,
// clipboard handling, auto-submit key or keyboard implementation as text never fails: text that
// names no value (the former names still count) is logged as a warning and a fixed replacement
// is stored. The overlay style falls back to `full` without a warning.
//
//   settings.sound_theme = sound_theme_from_command(text);   // "bogus" -> Transcribe + warning
#pragma once

#include <string_view>

#include "settings/enums.h"

namespace orvalo::settings {

// Unknown text: "Invalid sound theme '{}', defaulting to transcribe" and `transcribe`.
SoundTheme sound_theme_from_command(std::string_view text);
// Unknown text: "Invalid overlay position '{}', defaulting to bottom" and `bottom`.
OverlayPosition overlay_position_from_command(std::string_view text);
// Unknown text: "Invalid paste method '{}', defaulting to ctrl_v" and `ctrl_v`.
PasteMethod paste_method_from_command(std::string_view text);
// Unknown text: "Invalid typing tool '{}', defaulting to auto" and `auto`.
TypingTool typing_tool_from_command(std::string_view text);
// Unknown text: "Invalid clipboard handling '{}', defaulting to dont_modify" and `dont_modify`.
ClipboardHandling clipboard_handling_from_command(std::string_view text);
// Unknown text: "Invalid auto submit key '{}', defaulting to enter" and `enter`.
AutoSubmitKey auto_submit_key_from_command(std::string_view text);
// Unknown text: "Invalid keyboard implementation '{}', defaulting to shell" and the shell's own
// shortcut service.
KeyboardImplementation keyboard_implementation_from_command(std::string_view text);
// "compact" and "square" name their style; any other text is `full`, without a warning.
OverlayStyle overlay_style_from_command(std::string_view text);

}  // namespace orvalo::settings
