// Speaking a text the web interface hands over (its Listen action): the checks that speech output
// can run, then a read-aloud session of the trimmed text, awaited. Unlike a reading started by a
// trigger it leaves Quick Ask and the overlay state alone; the session's answer goes to the caller.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace orvalo::settings {
class SettingsAccess;
}

namespace orvalo::read_aloud {

struct CustomTextDeps {
  settings::SettingsAccess* settings = nullptr;                 // null: the settings store
  std::function<bool()> on_device_voice_installed;              // required in on-device mode
  std::function<std::expected<void, std::string>(const std::string&)> run_session;  // required
};

// Checks in order: "local_mode" (on-device Read Aloud without the voice installed), "tts_disabled"
// (`tts_provider` none), "empty_text" (nothing but white space); then runs the session and gives
// its answer.
std::expected<void, std::string> speak_custom_text(const CustomTextDeps& deps, const std::string& text);

}  // namespace orvalo::read_aloud
