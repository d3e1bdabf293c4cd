// The narration voice catalogue of the speech worker and the small rules narration requests share:
// finding a voice and a language in the catalogue, reading a tone word, and the narrow request
// shape the Speechify voices serve.
//
//   auto catalog = narration::fetch_narration_voices();            // nullopt: unavailable
//   auto voice = narration::resolve_narration_voice(*catalog, requested_voice);
//   auto language = narration::resolve_narration_language(*catalog, requested_language, "en");
//   auto tone = narration::parse_narration_tone(requested_tone);
//   if (voice->starts_with("speechify.") && !narration::is_speechify_shape(*language, tone, format, speed)) ...
//
// The catalogue is fetched afresh at every call (nothing is cached). The fetch blocks for the
// exchange (at most 15 s); run it on the blocking pool. Everything else is pure. Safe from any
// thread.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "narration/types.h"

namespace orvalo::core::http {
class Client;
}

namespace orvalo::narration {

// The ten tone words, in the order they are listed to callers.
inline constexpr std::array<std::string_view, 10> kNarrationTones = {
    "excited", "happy", "warm", "calm", "playful", "serious", "dramatic", "deadpan", "whispering", "sad"};
inline constexpr std::string_view kSpeechifyPrefix = "speechify.";
inline constexpr std::chrono::seconds kCatalogTimeout{15};

struct CatalogDeps {
  std::optional<std::string> base_url;  // default: cloud_auth::tts_worker_url()
  core::http::Client* client = nullptr;  // default: the shared client
};

// GET "<base>/voices?narration=1&providers=speechify" without sign-in headers: the answer's JSON
// object when the status is 2xx and its "engine" is exactly "soniox"; nullopt on any failure.
std::optional<nlohmann::json> fetch_narration_voices(const CatalogDeps& deps = {});

// The first voice of "voices" whose "name" equals the wanted name (the requested text trimmed, or
// the catalogue's "default" when that is blank) with ASCII case ignored, as the catalogue writes
// it; nullopt when none matches or the catalogue has no usable "voices" or "default".
std::optional<std::string> resolve_narration_voice(const nlohmann::json& catalog,
                                                   const std::optional<std::string>& requested);

// Trimmed, ASCII small letters, cut before the first "_" or "-" ("EN_us" -> "en").
std::string normalize_narration_language(std::string_view text);

// The requested language normalised when the catalogue lists it (an error carrying the trimmed
// requested text when it does not); with no requested language the fallback normalised when
// listed, else "en".
std::expected<std::string, std::string> resolve_narration_language(const nlohmann::json& catalog,
                                                                   const std::optional<std::string>& requested,
                                                                   std::string_view fallback);

// A tone as read from a request: none given (or blank), a word outside the ten, or one of them.
struct ParsedTone {
  enum class Kind { Absent, Invalid, Word };
  Kind kind = Kind::Absent;
  std::string word;  // Word only, in small letters

  static ParsedTone absent() { return {}; }
  static ParsedTone invalid() { return {Kind::Invalid, {}}; }
  static ParsedTone of(std::string word) { return {Kind::Word, std::move(word)}; }
  bool operator==(const ParsedTone&) const = default;
};
ParsedTone parse_narration_tone(const std::optional<std::string>& requested);

// True for a name that starts with the ten bytes "speechify." (case-sensitive).
bool is_speechify_name(std::string_view voice);

// True only for language "en", no tone, speed exactly 1.0 and MP3 at 24000 Hz and 128 kbps.
bool is_speechify_shape(std::string_view language, const ParsedTone& tone, const ExportFormat& format, float speed);

}  // namespace orvalo::narration
