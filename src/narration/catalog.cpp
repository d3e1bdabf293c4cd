/*
 * Checks the voice, language and tone of a narration request against a fetched JSON catalogue or a
 * fixed word list. The caller passes the object from fetch_narration_voices to the two resolvers,
 * which hold no state of their own. They test each JSON type before reading it, because get_ref
 * and get throw on a mismatch; a malformed catalogue therefore counts as listing nothing.
 */
#include "narration/catalog.h"

#include <algorithm>

#include "cloud_auth/endpoints.h"
#include "core/http.h"
#include "core/strings.h"
#include "core/unicode.h"

namespace orvalo::narration {
namespace {

// Changes only A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

// The comparison is exact, so `code` must already be normalised: "EN" does not match a listed
// "en".
bool lists_language(const nlohmann::json& catalog, std::string_view code) {
  if (!catalog.is_object()) return false;
  const auto it = catalog.find("languages");
  if (it == catalog.end() || !it->is_array()) return false;
  return std::any_of(it->begin(), it->end(),
                     [&](const nlohmann::json& v) { return v.is_string() && v.get_ref<const std::string&>() == code; });
}

}  // namespace

std::optional<nlohmann::json> fetch_narration_voices(const CatalogDeps& deps) {
  core::http::Request request;
  request.url = deps.base_url.value_or(cloud_auth::tts_worker_url()) + "/voices?narration=1&providers=speechify";
  request.timeout = kCatalogTimeout;
  request.max_body_bytes = core::http::kJsonBodyLimit;
  // Keeps a shorter connect timeout if the request has one, but never lets connecting outlast the
  // limit for the whole exchange.
  request.connect_timeout = std::min<std::chrono::milliseconds>(request.connect_timeout, kCatalogTimeout);
  auto& client = deps.client ? *deps.client : core::http::Client::shared();
  auto response = client.send(request);
  if (!response || !response->ok()) return std::nullopt;
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
  // tests.
  auto body = nlohmann::json::parse(response->body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  const auto engine = body.find("engine");
  if (engine == body.end() || !engine->is_string() || engine->get_ref<const std::string&>() != "soniox") {
    return std::nullopt;
  }
  return body;
}

std::optional<std::string> resolve_narration_voice(const nlohmann::json& catalog,
                                                   const std::optional<std::string>& requested) {
  if (!catalog.is_object()) return std::nullopt;
  const auto voices = catalog.find("voices");
  if (voices == catalog.end() || !voices->is_array()) return std::nullopt;
  std::string wanted = requested ? std::string(core::unicode_trim(*requested)) : std::string();
  // A blank request counts as none. The default taken here must still be found in the loop below,
  // so one that names no listed voice gives nullopt.
  if (wanted.empty()) {
    const auto fallback = catalog.find("default");
    if (fallback == catalog.end() || !fallback->is_string()) return std::nullopt;
    wanted = fallback->get<std::string>();
  }
  for (const auto& voice : *voices) {
    if (!voice.is_object()) continue;
    const auto name = voice.find("name");
    if (name == voice.end() || !name->is_string()) continue;
    const auto& text = name->get_ref<const std::string&>();
    if (core::eq_ignore_ascii_case(text, wanted)) return text;
  }
  return std::nullopt;
}

std::string normalize_narration_language(std::string_view text) {
  std::string code = ascii_lower(core::unicode_trim(text));
  // "pt-BR" becomes "pt"; text that starts with a separator becomes empty.
  if (const auto cut = code.find_first_of("_-"); cut != std::string::npos) code.resize(cut);
  return code;
}

std::expected<std::string, std::string> resolve_narration_language(const nlohmann::json& catalog,
                                                                   const std::optional<std::string>& requested,
                                                                   std::string_view fallback) {
  // This view points into `requested`, so the error below can return the text as asked, such as
  // "xx-YY", rather than the shortened code.
  const std::string_view asked = requested ? core::unicode_trim(*requested) : std::string_view();
  if (!asked.empty()) {
    std::string code = normalize_narration_language(asked);
    if (lists_language(catalog, code)) return code;
    return std::unexpected(std::string(asked));
  }
  std::string code = normalize_narration_language(fallback);
  if (lists_language(catalog, code)) return code;
  // The last resort is returned without looking it up, so a result does not prove that the
  // catalogue lists it.
  return std::string("en");
}

ParsedTone parse_narration_tone(const std::optional<std::string>& requested) {
  if (!requested) return ParsedTone::absent();
  const std::string_view trimmed = core::unicode_trim(*requested);
  if (trimmed.empty()) return ParsedTone::absent();
  const std::string word = ascii_lower(trimmed);
  // An unknown word stays distinct from a missing one, so the caller can refuse "angry" yet accept
  // a blank; "Calm" matches because it was lowered first.
  if (std::find(kNarrationTones.begin(), kNarrationTones.end(), word) == kNarrationTones.end()) {
    return ParsedTone::invalid();
  }
  return ParsedTone::of(word);
}

bool is_speechify_name(std::string_view voice) { return voice.starts_with(kSpeechifyPrefix); }

bool is_speechify_shape(std::string_view language, const ParsedTone& tone, const ExportFormat& format, float speed) {
  // `language` must be normalised beforehand, since "EN" fails here. An invalid tone fails just as
  // a real word does. The exact float comparison works because 1.0 has an exact binary form; 1.01
  // is refused.
  return language == "en" && tone.kind == ParsedTone::Kind::Absent && speed == 1.0f &&
         format.container == AudioContainer::Mp3 && format.sample_rate == 24000 && format.kbps == 128u;
}

}  // namespace orvalo::narration
