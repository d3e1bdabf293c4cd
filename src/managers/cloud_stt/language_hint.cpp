/*
 * Reduces a dictation language to a two-letter hint without checking that the code exists: "qq"
 * passes, "EN" and "en-US" give none.
 */
#include "managers/cloud_stt/language_hint.h"

namespace orvalo::managers::cloud_stt {

std::optional<std::string> cloud_language_hint(std::string_view language) {
  if (language == "zh-Hans" || language == "zh-Hant") return "zh";
  if (language.size() == 2 && language[0] >= 'a' && language[0] <= 'z' && language[1] >= 'a' && language[1] <= 'z') {
    return std::string(language);
  }
  return std::nullopt;
}

}  // namespace orvalo::managers::cloud_stt
