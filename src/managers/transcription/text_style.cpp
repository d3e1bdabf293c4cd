/*
 * Rewrites a transcript in one of three styles and picks the style for a target application; very
 * casual is the casual pass run on lower-cased text, and the only lasting state is one constant
 * regular expression, built on first use.
 */
#include "managers/transcription/text_style.h"

#include <algorithm>

#include "audio_toolkit/text/regex.h"
#include "audio_toolkit/text/unicode.h"

namespace orvalo::managers::transcription {

namespace {

std::string casual(std::string_view text) {
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  // The dot must be followed by whitespace or the end, and $1 puts that whitespace back: "Hi. It
  // is 1.5 m..." loses its last three dots above and becomes "Hi It is 1.5 m" here.
  static const auto stop_before_space = audio_toolkit::text::Regex::constant("\\.(\\s|$)");
  std::string out = audio_toolkit::text::take_text_buffer(text.size());
  out.assign(text);
  stop_before_space.replace_all_in_place(out, "$1");
  return out;
}

}  // namespace

std::string apply_text_style(std::string_view text, TextStyle style) {
  switch (style) {
    case TextStyle::Formal: return std::string(text);
    case TextStyle::Casual: return casual(text);
    case TextStyle::VeryCasual: return casual(audio_toolkit::text::to_lower(text));
  }
  return std::string(text);
}

TextStyle text_style_for_app(const AppSettings& settings, std::optional<std::string_view> app_name) {
  if (!app_name) return settings.text_style;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const auto& mapping : settings.app_style_mappings) {
    // The sizes are compared first because std::equal is given no end for app_name and would read
    // past a shorter one.
    if (mapping.app_name.size() == app_name->size() &&
        std::equal(mapping.app_name.begin(), mapping.app_name.end(), app_name->begin(),
                   [&](char a, char b) { return lower(a) == lower(b); })) {
      return mapping.style;
    }
  }
  return settings.text_style;
}

std::string_view text_style_name(TextStyle style) {
  switch (style) {
    case TextStyle::Formal: return "Formal";
    case TextStyle::Casual: return "Casual";
    case TextStyle::VeryCasual: return "VeryCasual";
  }
  return "Formal";
}

}  // namespace orvalo::managers::transcription
