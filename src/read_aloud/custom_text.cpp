/*
 * Runs three checks in a fixed order, each with its own error code, then hands the trimmed text to
 * the supplied session function.
 */
#include "read_aloud/custom_text.h"

#include "core/unicode.h"
#include "overlay/overlay.h"
#include "settings/settings_store.h"
#include "tts/synthesis.h"

namespace orvalo::read_aloud {

std::expected<void, std::string> speak_custom_text(const CustomTextDeps& deps, const std::string& text) {
  settings::StoreSettingsAccess store;
  const settings::AppSettings s = (deps.settings ? *deps.settings : static_cast<settings::SettingsAccess&>(store)).get_settings();
  // A missing on_device_voice_installed counts as not installed, so outside cloud mode the answer
  // is then local_mode, even for empty text.
  if (!tts::is_read_aloud_cloud_mode(s, overlay::ONBOARDING_ACTIVE.load()) &&
      !(deps.on_device_voice_installed && deps.on_device_voice_installed()))
    return std::unexpected(std::string("local_mode"));
  if (s.tts_provider == settings::TtsProvider::None) return std::unexpected(std::string("tts_disabled"));
  const std::string trimmed(core::unicode_trim(text));
  if (trimmed.empty()) return std::unexpected(std::string("empty_text"));
  return deps.run_session(trimmed);
}

}  // namespace orvalo::read_aloud
