/*
 * Gets the audio for a text from the cache or, on a miss, from one of three voices: narration,
 * cloud or on-device. synthesize() reads the settings and picks the path; each path builds a key,
 * tries decodable_hit(), then passes the fresh result through cached(), which stores it if it
 * decodes. The key prefixes keep the paths apart in the one cache, so a new path needs a prefix of
 * its own.
 */
#include "tts/synthesis.h"

#include "audio_toolkit/text/unicode.h"
#include "cloud_auth/cloud_auth.h"
#include "core/unicode.h"
#include "overlay/overlay.h"
#include "settings/settings_store.h"
#include "logging/log.h"
#include "tts/cache.h"
#include "tts/speech_decoding.h"

namespace orvalo::tts {
namespace {

// Text of nothing but whitespace counts as blank, so such a setting is treated as not set.
bool blank(std::string_view text) { return core::unicode_trim(text).empty(); }

settings::AppSettings read_settings(const SynthesisDeps& deps) {
  return deps.settings ? deps.settings->get_settings() : settings::get_settings();
}

// Gives a reference, not a copy: a voice passed in deps must live until the synthesis returns.
const OnDeviceVoice& on_device_of(const SynthesisDeps& deps) {
  return deps.on_device ? *deps.on_device : on_device_voice();
}

// True when the decoder opens the audio and gives a first sample, as playback will need.
bool decodes(const std::vector<std::uint8_t>& audio, const DecodeAudio& decode) {
  if (audio.empty()) return false;
  auto source = decode ? decode(audio) : default_speech_decoder()(audio);
  // Opening is not enough: the decoder must succeed, give a source that is not null, and that
  // source must yield a sample. Audio with a valid header but no sound therefore fails.
  return source && *source && (*source)->next().has_value();
}

// A cached entry whose audio still decodes; an entry that does not is a miss (and is replaced
// by the next fresh result), so one bad answer never stands in for the text for good.
std::optional<SpeechAudio> decodable_hit(const std::string& key, const DecodeAudio& decode) {
  auto hit = cache_read(key);
  if (hit && !decodes(hit->audio, decode)) {
    logging::warn(kTarget, "speech cache: entry {} does not decode; asking again", key);
    return std::nullopt;
  }
  return hit;
}

// A fresh result is cached only when its audio decodes; an error or audio that does not decode
// passes through and caches nothing, so the next request for the text asks again.
std::expected<SpeechAudio, std::string> cached(const std::string& key, std::expected<SpeechAudio, std::string> fresh,
                                               const DecodeAudio& decode) {
  if (!fresh) return fresh;
  if (decodes(fresh->audio, decode)) cache_write(key, fresh->audio, fresh->marks);
  else logging::warn(kTarget, "speech cache: the audio for {} does not decode; not kept", key);
  return fresh;
}

}  // namespace

// One shared object handed out for writing, with no lock around it; replacing its functions while
// a synthesis runs would be a data race.
OnDeviceVoice& on_device_voice() {
  static OnDeviceVoice voice{
      .selected_voice = [](const settings::AppSettings& s) { return s.local_voice.empty() ? std::string("af_heart") : s.local_voice; },
      .synthesize = [](const std::string&) -> std::expected<SpeechAudio, std::string> {
        return std::unexpected(std::string("kokoro-not-installed"));
      },
  };
  return voice;
}

// The blank check trims, the result does not: a voice stored with spaces around it is returned
// with them.
std::optional<std::string> configured_cloud_voice(const settings::AppSettings& settings) {
  if (settings.tts_provider == settings::TtsProvider::None || blank(settings.tts_voice)) return std::nullopt;
  return settings.tts_voice;
}

// The read-aloud mode wins over the general one when set. Left unset with transcription_mode at
// Cloud, reading is cloud too.
bool is_read_aloud_cloud_mode(const settings::AppSettings& settings, bool onboarding_active) {
  if (onboarding_active) return true;
  return settings.read_aloud_transcription_mode.value_or(settings.transcription_mode) ==
         settings::TranscriptionMode::Cloud;
}

std::optional<std::string> configured_cloud_voice(const SynthesisDeps& deps) {
  return configured_cloud_voice(read_settings(deps));
}

bool is_read_aloud_cloud_mode(const SynthesisDeps& deps) {
  return is_read_aloud_cloud_mode(read_settings(deps), overlay::ONBOARDING_ACTIVE.load());
}

bool cloud_voice_needs_sign_in(const SynthesisDeps& deps) {
  // Has to come first: is_read_aloud_cloud_mode() is true during onboarding, so without this line
  // a signed-out user would be asked to sign in there.
  if (overlay::ONBOARDING_ACTIVE.load()) return false;
  if (!is_read_aloud_cloud_mode(deps)) return false;
  auto& auth = deps.client.auth ? *deps.client.auth : cloud_auth::CloudAuth::global();
  return !auth.sessions().current().has_value();
}

std::expected<SpeechAudio, std::string> synthesize(const std::string& text, const std::string& voice, bool continuation,
                                                   const SynthesisDeps& deps) {
  // Read once, so that the path, voice and language of this request come from the same settings
  // record.
  const auto s = read_settings(deps);
  if (overlay::ONBOARDING_ACTIVE.load()) {
    std::optional<std::string> language;
    if (!blank(s.app_language)) language = s.app_language;
    return narration_speech(text, configured_cloud_voice(s), language, deps.client);
  }
  if (is_read_aloud_cloud_mode(s, overlay::ONBOARDING_ACTIVE.load())) return cloud_speech(text, voice, continuation, deps.client);

  const auto& on_device = on_device_of(deps);
  // A selected voice "af_heart" gives the voice key "local:af_heart". The engine is handed only
  // the text, so it must speak in the voice selected_voice() named, or the audio is kept under the
  // wrong voice.
  const std::string key = cache_key("local:" + on_device.selected_voice(s), text);
  if (auto hit = decodable_hit(key, deps.client.decode)) return std::move(*hit);
  return cached(key, on_device.synthesize(text), deps.client.decode);
}

std::expected<SpeechAudio, std::string> cloud_speech(const std::string& text, const std::string& voice,
                                                     bool continuation, const SpeechClientDeps& deps) {
  // As continuation is not in the key, a text first spoken as an opening chunk is replayed from
  // the cache when it later comes as a continuation.
  const std::string key = cache_key(voice, text);
  if (auto hit = decodable_hit(key, deps.decode)) return std::move(*hit);
  const nlohmann::json body = {{"text", text}, {"voice", voice}, {"continuation", continuation}};
  // text.size() counts bytes, not characters, so an accented letter in UTF-8 counts as two or
  // more.
  return cached(key, post_speech(body, text.size(), deps), deps.decode);
}

std::expected<SpeechAudio, std::string> narration_speech(const std::string& text,
                                                         const std::optional<std::string>& voice,
                                                         const std::optional<std::string>& language,
                                                         const SpeechClientDeps& deps) {
  // With neither given the key is "narration|default|en". No language and an explicit "en" share
  // an entry, although only the second puts "language" in the body.
  const std::string voice_key = "narration|" + voice.value_or("default") + "|" + language.value_or("en");
  const std::string key = cache_key(voice_key, text);
  if (auto hit = decodable_hit(key, deps.decode)) return std::move(*hit);
  nlohmann::json body = {{"text", text}, {"narration", true}};
  if (voice) body["voice"] = *voice;
  if (language) body["language"] = *language;
  return cached(key, post_speech(body, text.size(), deps), deps.decode);
}

}  // namespace orvalo::tts
