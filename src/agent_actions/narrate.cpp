/*
 * Turns a script into one spoken audio file and a JSON answer describing it. narrate reads and
 * checks the request, then the Read Aloud mode sends it either to narrate_on_device or to
 * narrate_with_cloud_voice. Both branches refuse what they can and settle the output path before
 * any speech is made, hold the whole audio in memory, and hand it to save. Failures travel back as
 * an ActionError, which narrate_reply turns into the bridge's reply. The outside services come
 * through NarrateDeps, with the real ones filled in by services_of.
 */
#include "agent_actions/narrate.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "agent_actions/narration_wav.h"
#include "audio_toolkit/text/unicode.h"
#include "cloud_auth/cloud_auth.h"
#include "core/unicode.h"
#include "kokoro/kokoro.h"
#include "logging/log.h"
#include "overlay/overlay.h"
#include "narration/chunking.h"
#include "settings/settings_store.h"
#include "tts/speech_client.h"
#include "tts/synthesis.h"

namespace orvalo::agent_actions {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::agent_actions";
using nlohmann::json;
namespace text = audio_toolkit::text;

constexpr std::string_view kOnDeviceNote =
    "Orvalo's Read Aloud is in On-Device Mode, so this used the on-device voice and no words left the computer. "
    "Switching Read Aloud to Cloud Mode in Orvalo's settings uses the cloud voices instead.";
constexpr std::string_view kCloudNote = "The audio is AI-generated. Clearly disclose that wherever you publish it.";
// Used both when no session exists at the start and when synthesis itself reports SignedOut, so
// the assistant gets the same advice either way.
constexpr std::string_view kSignedOut =
    "Orvalo isn't signed in. Ask the user to open Orvalo and sign in, then try again.";
constexpr std::string_view kUnavailable = "Orvalo's narration voices aren't available right now. Try again later.";
constexpr std::string_view kSpeechifyShape =
    "Speechify voices export English MP3 at normal speed and natural tone. Use language en, format mp3, and omit "
    "tone and speed.";

ActionError error(std::string_view code, std::string message) { return {std::string(code), std::move(message)}; }

ActionError bad_params(std::string message) { return error("bad_params", std::move(message)); }

// Halves away from zero; a value that is not finite becomes null.
json rounded(double value, double scale) {
  // The scale sets the decimals kept: with 10, 12.34 becomes 123.4, then 123, then 12.3.
  if (!std::isfinite(value)) return nullptr;
  const double r = std::round(value * scale) / scale;
  // Checked a second time because a huge finite value can overflow to infinity when multiplied by
  // the scale.
  return std::isfinite(r) ? json(r) : json(nullptr);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// NarrateDeps with its gaps filled: after services_of each function here is callable, so the
// branches need no checks for empty ones. The settings pointer does not own its object.
struct Services {
  settings::SettingsAccess* settings;
  std::function<bool()> onboarding_active;
  std::function<bool()> signed_in;
  std::function<bool()> on_device_installed;
  std::function<std::expected<std::vector<std::uint8_t>, std::string>(const std::string&)> speak_on_device;
  narration::ChunkRequest request_chunk;
};

Services services_of(const NarrateDeps& deps) {
  Services s;
  // Static because s.settings may point to it after this function returns. It is constructed once,
  // on the first call, even if that call brings its own settings.
  static settings::StoreSettingsAccess store;
  s.settings = deps.settings ? deps.settings : &store;
  s.onboarding_active = deps.onboarding_active ? deps.onboarding_active : [] { return overlay::ONBOARDING_ACTIVE.load(); };
  s.signed_in = deps.signed_in ? deps.signed_in : [] { return cloud_auth::current_session().has_value(); };
  s.on_device_installed =
      deps.on_device_installed ? deps.on_device_installed : [] { return kokoro::kokoro_is_installed(kokoro::kokoro_host()); };
  s.speak_on_device = deps.speak_on_device;
  if (!s.speak_on_device) {
    s.speak_on_device = [](const std::string& piece) -> std::expected<std::vector<std::uint8_t>, std::string> {
      auto speech = kokoro::kokoro_synthesize(kokoro::kokoro_host(), piece);
      if (!speech) return std::unexpected(speech.error());
      return std::move(speech->audio);
    };
  }
  s.request_chunk = deps.request_chunk;
  if (!s.request_chunk) {
    s.request_chunk = [](std::string_view chunk, std::string_view voice, bool continuation,
                         const narration::SpeechRequestFormat& format, float speed) {
      return tts::synthesize_cloud(chunk, voice, continuation, format, speed);
    };
  }
  return s;
}

// Matches exactly, so the caller trims and lowers the name first. An unknown name gives nullopt,
// which becomes a bad_params answer.
std::optional<narration::ExportFormat> export_format(std::string_view name) {
  if (name == "mp3") return narration::ExportFormat{narration::AudioContainer::Mp3, 24000, 128};
  if (name == "wav") return narration::ExportFormat{narration::AudioContainer::Wav, 48000, std::nullopt};
  if (name == "flac") return narration::ExportFormat{narration::AudioContainer::Flac, 48000, std::nullopt};
  return std::nullopt;
}

// Writes the finished audio: to the caller's path as it is, or to the automatic name (moving on
// when another narration took it meanwhile).
std::expected<std::filesystem::path, ActionError> save(const std::filesystem::path& path, bool automatic,
                                                       std::string_view extension,
                                                       const std::vector<std::uint8_t>& audio,
                                                       const NarrateDeps& deps) {
  // The path written may differ from the one passed in, so callers must report the returned path
  // and not their own.
  if (automatic) return write_automatic_narration_file(path, extension, audio, deps.paths);
  // A path the caller chose is not replaced by another; if it cannot be written, that error is the
  // answer.
  if (auto written = write_narration_file(path, audio); !written) return std::unexpected(written.error());
  return path;
}

// A path of nothing but white space counts as absent, so the file is then saved under the
// automatic name.
bool has_output_path(const NarrateParams& params) {
  return params.output_path && !core::unicode_trim(*params.output_path).empty();
}

// Reads only the voice and the output path from the request. A Speechify voice is refused because
// it needs Cloud Mode; other voice names, the language, tone, speed and format have no effect on
// the result.
NarrateReply narrate_on_device(const NarrateParams& params, const std::string& script, const Services& s,
                               const NarrateDeps& deps) {
  if (is_speechify_voice(params.voice)) {
    return std::unexpected(error("on_device_mode", "Speechify voices require Cloud Mode in Orvalo\u2019s Read Aloud settings."));
  }
  if (!s.on_device_installed()) {
    return std::unexpected(error(
        "on_device_voice_missing",
        "Orvalo's Read Aloud is in On-Device Mode, which keeps every word on this computer, and the on-device voice "
        "isn't installed. Ask the user to install it in Orvalo \u2192 Settings \u2192 Read Aloud, or switch Read Aloud "
        "to Cloud Mode to use the cloud voices."));
  }
  // Resolved before the slow synthesis, so an unusable path is refused without speaking a word.
  // The extension is fixed to wav here, whatever format was requested.
  auto path = resolve_narration_output_path(params.output_path, "wav", deps.paths);
  if (!path) return std::unexpected(path.error());

  const ActionError failed = error("narration_failed", "Orvalo's on-device voice couldn't finish the narration.");
  std::vector<float> samples;
  for (const auto& piece : narration::chunk_text_for_speech(script, /*quick_start=*/true)) {
    auto spoken = s.speak_on_device(piece);
    if (!spoken) {
      // The detailed cause goes to the log only; the assistant gets the general message in failed.
      logging::warn(kTarget, "on-device narration failed: {}", spoken.error());
      return std::unexpected(failed);
    }
    // Each piece arrives as a complete WAV file with its own header. The pieces are therefore
    // reduced to samples and joined, and one header is written at the end; joining the files'
    // bytes would leave headers in the middle of the sound. One failed piece abandons the whole
    // narration before anything is saved.
    auto read = read_wav_samples(*spoken);
    if (!read) return std::unexpected(failed);
    samples.insert(samples.end(), read->begin(), read->end());
  }
  const auto wav = write_wav_pcm16(samples);
  if (!wav) return std::unexpected(error("narration_failed", "Orvalo couldn't write the audio file."));
  auto written = save(*path, !has_output_path(params), "wav", *wav, deps);
  if (!written) return std::unexpected(written.error());

  // nlohmann::json keeps object members sorted by key, so the order of these assignments does not
  // affect the output.
  json answer = json::object();
  answer["format"] = "wav";
  answer["note"] = std::string(kOnDeviceNote);
  answer["path"] = written->string();
  // The audio is mono, so one sample is one step in time: at 24 kHz, 60000 samples are 2.5
  // seconds. The cast makes the division keep its fraction.
  answer["seconds"] = rounded(static_cast<double>(samples.size()) / kOnDeviceSampleRate, 10);
  answer["voice"] = "on-device";
  return answer;
}

}  // namespace

std::optional<NarrateParams> read_narrate_params(const json& params) {
  NarrateParams out;
  // Returns whether the value is acceptable, not whether one was given: null succeeds and leaves
  // the slot empty, while a number or an object fails the whole request.
  const auto text_of = [](const json& v, std::optional<std::string>& slot) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    slot = v.get<std::string>();
    return true;
  };
  // Whole numbers are accepted as well, so 1 becomes 1.0f. The range is not checked here but in
  // the cloud branch, since on-device narration does not use the speed.
  const auto speed_of = [](const json& v, std::optional<float>& slot) {
    if (v.is_null()) return true;
    if (!v.is_number()) return false;
    slot = static_cast<float>(v.get<double>());
    return true;
  };
  if (params.is_array()) {
    // Positions carry the meaning in this form, so a value left out must be sent as null; a
    // shorter or longer array is refused.
    if (params.size() != 7) return std::nullopt;
    if (text_of(params[0], out.text) && text_of(params[1], out.voice) && text_of(params[2], out.language) &&
        text_of(params[3], out.tone) && speed_of(params[4], out.speed) && text_of(params[5], out.format) &&
        text_of(params[6], out.output_path))
      return out;
    return std::nullopt;
  }
  if (!params.is_object()) return std::nullopt;
  // Returns a reference without copying. The null is static so that the reference for an absent
  // key stays valid after the lambda returns; a local one would dangle.
  const auto member = [&](std::string_view key) -> const json& {
    static const json null;
    const auto it = params.find(key);
    return it == params.end() ? null : *it;
  };
  if (text_of(member("text"), out.text) && text_of(member("voice"), out.voice) &&
      text_of(member("language"), out.language) && text_of(member("tone"), out.tone) &&
      speed_of(member("speed"), out.speed) && text_of(member("format"), out.format) &&
      text_of(member("output_path"), out.output_path))
    return out;
  return std::nullopt;
}

NarrateReply narrate(const json& params, const NarrateDeps& deps) {
  const auto read = read_narrate_params(params);
  if (!read) return std::unexpected(bad_params("The request's parameters could not be read."));
  // A missing text and one of only white space both end up as an empty script and get the same
  // refusal. The script is a copy, independent of the parsed request.
  const std::string script(read->text ? core::unicode_trim(*read->text) : std::string_view());
  if (script.empty()) return std::unexpected(bad_params("text is empty. Give Orvalo the script to narrate."));
  // Counted after trimming, so surrounding white space does not use up the allowance. The limit is
  // inclusive: 5000 characters pass and 5001 are refused.
  const std::size_t count = text::char_count(script);
  if (count > kMaxNarrationChars) {
    return std::unexpected(error(
        "too_long", fmt::format("That script is {} characters; one narration takes up to {} (about five minutes of "
                                "speech). Split it into parts and narrate each.",
                                count, kMaxNarrationChars)));
  }
  const Services s = services_of(deps);
  // The mode is decided anew for each request from the current settings and the onboarding flag.
  // The cloud branch receives deps and resolves its services again, because it can also be called
  // directly.
  if (tts::is_read_aloud_cloud_mode(s.settings->get_settings(), s.onboarding_active())) {
    return narrate_with_cloud_voice(script, *read, deps);
  }
  return narrate_on_device(*read, script, s, deps);
}

agent_bridge::Reply narrate_reply(const NarrateReply& reply) {
  if (reply) return agent_bridge::Reply::success(*reply);
  return agent_bridge::Reply::error(reply.error().code, reply.error().message);
}

// Checks run from the session and catalogue through voice, language, tone, speed and format to the
// output path, and the first failure is the one reported. The catalogue must come before voice and
// language, which are both resolved against it.
NarrateReply narrate_with_cloud_voice(const std::string& script, const NarrateParams& params, const NarrateDeps& deps) {
  const Services s = services_of(deps);
  if (!s.signed_in()) return std::unexpected(error("signed_out", std::string(kSignedOut)));
  const auto catalog = narration::fetch_narration_voices(deps.catalog);
  if (!catalog) return std::unexpected(error("narration_unavailable", std::string(kUnavailable)));
  const auto voice = narration::resolve_narration_voice(*catalog, params.voice);
  if (!voice) {
    // value_or only keeps the message printable when no voice was named.
    return std::unexpected(error("unknown_voice", fmt::format("Orvalo has no narration voice called {}. Call "
                                                              "list_narration_voices for the names.",
                                                              params.voice.value_or(""))));
  }
  const bool speechify = narration::is_speechify_name(*voice);
  // Speechify voices are limited to English, so the application's own language, which may be "de",
  // is not offered as their fallback.
  const std::string fallback = speechify ? std::string("en") : s.settings->get_settings().app_language;
  const auto language = narration::resolve_narration_language(*catalog, params.language, fallback);
  if (!language) {
    return std::unexpected(error("unknown_language",
                                 fmt::format("Orvalo can't narrate in \"{}\". Use a two-letter language code from "
                                             "list_narration_voices (for example en, es, fr, de).",
                                             language.error())));
  }
  const auto tone = narration::parse_narration_tone(params.tone);
  if (tone.kind == narration::ParsedTone::Kind::Invalid) {
    std::string tones;
    // The list in the message is built from the same table as the tones themselves, so a tone
    // added there also appears here.
    for (auto t : narration::kNarrationTones) tones += (tones.empty() ? "" : ", ") + std::string(t);
    return std::unexpected(bad_params(fmt::format(
        "tone must be one of: {}. For a single moment, write an audio tag like [laughs] into the text instead.", tones)));
  }
  const float speed = params.speed.value_or(1.0f);
  // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
  // float literals matter: a requested 0.7 is stored as about 0.69999999, equal to 0.7f but below
  // the double 0.7, so comparing with doubles would refuse the lower bound.
  if (!(speed >= 0.7f && speed <= 1.3f)) {
    return std::unexpected(bad_params("speed must be between 0.7 and 1.3 (1.0 is normal)."));
  }
  // An absent or blank format leaves this empty, which means mp3 below; " WAV " becomes "wav".
  const std::string format_name =
      params.format ? ascii_lower(core::unicode_trim(*params.format)) : std::string();
  const auto format = export_format(format_name.empty() ? "mp3" : format_name);
  if (!format) return std::unexpected(bad_params("format must be mp3, wav or flac."));
  // Runs after the single checks because it judges the combination: each value may be valid alone
  // and still not be offered for a Speechify voice.
  if (speechify && !narration::is_speechify_shape(*language, tone, *format, speed)) {
    return std::unexpected(bad_params(std::string(kSpeechifyShape)));
  }
  const std::string extension = format_name.empty() ? "mp3" : format_name;
  // Comes last of the checks but still before synthesis, so a bad path costs no call to the voice
  // service.
  auto path = resolve_narration_output_path(params.output_path, extension, deps.paths);
  if (!path) return std::unexpected(path.error());

  // Empty when no tone was given; Invalid has already returned above. The same value goes to
  // synthesis and into the answer.
  const std::optional<std::string> tone_word =
      tone.kind == narration::ParsedTone::Kind::Word ? std::optional(tone.word) : std::nullopt;
  const auto audio = narration::synthesize_narration(
      {.text = script, .voice = *voice, .language = *language, .tone = tone_word, .format = *format, .speed = speed},
      s.request_chunk);
  if (!audio) {
    // Each case returns, which is what allows audio to be dereferenced below. A kind added to the
    // enum needs a case that returns as well.
    switch (audio.error().kind) {
      case narration::NarrationError::Kind::SignedOut:
        return std::unexpected(error("signed_out", std::string(kSignedOut)));
      case narration::NarrationError::Kind::Unavailable:
        return std::unexpected(error("narration_unavailable", std::string(kUnavailable)));
      case narration::NarrationError::Kind::Failed:
        logging::warn(kTarget, "narration failed: {}", audio.error().message);
        return std::unexpected(
            error("narration_failed", "Orvalo's voice service couldn't finish the narration. Try again in a minute."));
    }
  }
  auto written = save(*path, !has_output_path(params), extension, audio->audio, deps);
  if (!written) return std::unexpected(written.error());

  json answer = json::object();
  answer["format"] = extension;
  answer["language"] = *language;
  answer["note"] = std::string(kCloudNote);
  answer["path"] = written->string();
  answer["provider"] = speechify ? "Speechify" : "Soniox";
  answer["seconds"] = rounded(audio->seconds, 10);
  // Rounding to two decimals hides the float's error: 1.15f is about 1.14999998, which becomes 115
  // after scaling and then 1.15. The clamp changes nothing for a speed that passed the range
  // check.
  answer["speed"] = rounded(static_cast<double>(std::clamp(speed, 0.7f, 1.3f)), 100);
  // Without a tone the member is still present, as null, so the answer has the same set of keys
  // each time.
  answer["tone"] = tone_word ? json(*tone_word) : json(nullptr);
  answer["voice"] = *voice;
  return answer;
}

}  // namespace orvalo::agent_actions
