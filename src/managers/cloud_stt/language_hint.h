// The language hint sent to the cloud speech service for a dictation-language setting.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvalo::managers::cloud_stt {

// Two lower-case ASCII letters are kept; "zh-Hans" and "zh-Hant" become "zh"; anything else
// ("auto", three-letter codes such as "yue") gives none.
std::optional<std::string> cloud_language_hint(std::string_view language);

}  // namespace orvalo::managers::cloud_stt
