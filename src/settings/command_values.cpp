#include "settings/command_values.h"

#include "logging/log.h"

namespace orvalo::settings {

namespace {

// The settings commands that read these texts live in the shortcut module and log under its target.
constexpr std::string_view kTarget = "orvalo_app_lib::shortcut";

// `what` names the setting in the warning; `fallback` is stored for text that names no value.
template <typename E>
E from_command(std::string_view text, std::string_view what, E fallback) {
  if (auto value = json::EnumCodec<E>::from_name(text)) return *value;
  logging::warn(kTarget, "Invalid {} '{}', defaulting to {}", what, text, enum_name(fallback));
  return fallback;
}

}  // namespace

SoundTheme sound_theme_from_command(std::string_view text) {
  return from_command(text, "sound theme", SoundTheme::Transcribe);
}
OverlayPosition overlay_position_from_command(std::string_view text) {
  return from_command(text, "overlay position", OverlayPosition::Bottom);
}
PasteMethod paste_method_from_command(std::string_view text) {
  return from_command(text, "paste method", PasteMethod::CtrlV);
}
TypingTool typing_tool_from_command(std::string_view text) {
  return from_command(text, "typing tool", TypingTool::Auto);
}
ClipboardHandling clipboard_handling_from_command(std::string_view text) {
  return from_command(text, "clipboard handling", ClipboardHandling::DontModify);
}
AutoSubmitKey auto_submit_key_from_command(std::string_view text) {
  return from_command(text, "auto submit key", AutoSubmitKey::Enter);
}
KeyboardImplementation keyboard_implementation_from_command(std::string_view text) {
  return from_command(text, "keyboard implementation", KeyboardImplementation::Shell);
}

OverlayStyle overlay_style_from_command(std::string_view text) {
  if (text == "compact") return OverlayStyle::Compact;
  if (text == "square") return OverlayStyle::Square;
  return OverlayStyle::Full;
}

}  // namespace orvalo::settings
