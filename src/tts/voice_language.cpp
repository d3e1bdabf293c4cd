/*
 * Compares languages by their primary tags in plain ASCII and checks preview voice ids by their
 * characters. Both language and locale go through the same tag step, so region and letter case
 * drop out before they meet.
 */
#include "tts/voice_language.h"

#include <algorithm>
#include <string>

namespace orvalo::tts {
namespace {

// "pt-BR" gives "pt"; without a hyphen, find returns npos and substr keeps the whole tag.
std::string primary_tag(std::string_view tag) {
  std::string out(tag.substr(0, tag.find('-')));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool both_in(const std::string& a, const std::string& b, std::string_view x, std::string_view y) {
  return (a == x || a == y) && (b == x || b == y);
}

}  // namespace

bool voice_matches_language(const TtsVoiceOption& voice, std::string_view language) {
  const std::string lang = primary_tag(language);
  const bool built_in = std::find(std::begin(kBuiltInEnglishVoices), std::end(kBuiltInEnglishVoices), voice.id) !=
                        std::end(kBuiltInEnglishVoices);
  if (built_in) return lang == "en";
  // An absent locale becomes "", which equals just an empty language tag.
  const std::string own = primary_tag(voice.locale.value_or(""));
  if (lang == own) return true;
  return both_in(lang, own, "no", "nb") || both_in(lang, own, "tl", "fil");
}

bool is_preview_voice_id(std::string_view voice) {
  if (voice.empty() || voice.size() > 64) return false;
  return std::all_of(voice.begin(), voice.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

}  // namespace orvalo::tts
