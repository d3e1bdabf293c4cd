// Speech synthesis routing: one entry that turns a chunk of text into SpeechAudio, choosing where
// the audio comes from, with the speech cache in front of every path.
//
//   auto a = tts::synthesize(chunk, cloud_voice, /*continuation=*/index != 0);   // routing
//   auto w = tts::cloud_speech(chunk, voice, false);              // the cloud voice alone (warm-up)
//   auto n = tts::narration_speech(chunk, voice, language);       // the narration voice alone
//
// synthesize, in order: while onboarding is on screen (overlay::ONBOARDING_ACTIVE), the narration
// voice in the configured cloud voice and app_language; when the read-aloud voice mode is on-device
// (read_aloud_transcription_mode, else transcription_mode), the on-device voice under the voice key
// "local:<id>"; otherwise the cloud voice the caller names, under its own id. The narration voice's
// key is "narration|<voice or default>|<language or en>". The continuation flag is sent but never
// part of a key. Failures are the lower layers' message texts, unchanged; nothing is cached then.
// Audio is cached only when it decodes (SpeechClientDeps::decode opens it and gives a sample):
// an answer that does not is handed on unchanged but not kept, and a cached entry that no longer
// decodes counts as a miss, so one bad answer never stands in for its text for good.
//
// The settings and the flag are read afresh on every call, so a change applies to the next chunk.
// Threading: every function blocks (cache files, the speech worker, the on-device engine); run
// them as tasks on the blocking pool, any number at once. Identical calls in flight are not merged.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "settings/app_settings.h"
#include "tts/speech_audio.h"
#include "tts/speech_client.h"

namespace orvalo::settings {
class SettingsAccess;
}

namespace orvalo::tts {

// The on-device voice as routing sees it. The on-device voice module installs its own at start-up;
// until then the voice is the `local_voice` setting ("af_heart" when empty) and every synthesis
// answers "kokoro-not-installed".
struct OnDeviceVoice {
  // The selected on-device voice id for these settings.
  std::function<std::string(const settings::AppSettings&)> selected_voice;
  // Speaks `text` in the selected voice: WAV audio and word marks, or the engine's error text.
  std::function<std::expected<SpeechAudio, std::string>(const std::string& text)> synthesize;
};
// The process-wide on-device voice (see above); replace it only at start-up or in a test.
OnDeviceVoice& on_device_voice();

struct SynthesisDeps {
  SpeechClientDeps client;                       // the speech worker exchange
  settings::SettingsAccess* settings = nullptr;  // default: the settings store
  const OnDeviceVoice* on_device = nullptr;      // default: on_device_voice()
};

// The routing entry (see the header comment); `voice` is used only on the cloud path.
std::expected<SpeechAudio, std::string> synthesize(const std::string& text, const std::string& voice, bool continuation,
                                                   const SynthesisDeps& deps = {});
// The cloud voice path alone: cache, then "/speech" with {"text", "voice", "continuation"}.
std::expected<SpeechAudio, std::string> cloud_speech(const std::string& text, const std::string& voice,
                                                     bool continuation, const SpeechClientDeps& deps = {});
// The narration voice path alone: cache, then "/speech" with {"text", "narration": true} plus
// "voice" and "language" when given.
std::expected<SpeechAudio, std::string> narration_speech(const std::string& text,
                                                         const std::optional<std::string>& voice,
                                                         const std::optional<std::string>& language,
                                                         const SpeechClientDeps& deps = {});

// `tts_voice` as stored when `tts_provider` is not none and the voice is not blank; else nullopt.
std::optional<std::string> configured_cloud_voice(const SynthesisDeps& deps = {});
// True while onboarding is on screen or the read-aloud voice mode is cloud.
bool is_read_aloud_cloud_mode(const SynthesisDeps& deps = {});
// True when a cloud reading would need a sign-in that is missing: never during onboarding or in
// on-device mode; otherwise exactly when no sign-in session is stored. No network access.
bool cloud_voice_needs_sign_in(const SynthesisDeps& deps = {});

// The same rules over a settings record already read (and the onboarding flag).
std::optional<std::string> configured_cloud_voice(const settings::AppSettings& settings);
bool is_read_aloud_cloud_mode(const settings::AppSettings& settings, bool onboarding_active);

}  // namespace orvalo::tts
