/*
 * Turns a constant table of built-in speech models into ModelInfo records, and builds a record of
 * the same type for a custom model file. builtin_models copies each row, joins its download
 * address and chooses its languages; custom_model takes an id, such as custom_model_id makes from
 * a file name, and derives the display name from it. Two small checks test an id. Nothing here
 * keeps state or touches the disk.
 */
#include "managers/model/catalogue.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>

namespace orvalo::managers::model {
namespace {

constexpr std::array<std::string_view, 102> kWhisperLanguages = {
    "en", "zh", "zh-Hans", "zh-Hant", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl",
    "ar", "sv", "it", "id", "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta",
    "no", "th", "ur", "hr", "bg", "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr",
    "az", "sl", "kn", "et", "mk", "br", "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl",
    "mr", "pa", "si", "km", "sn", "yo", "so", "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi",
    "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt", "sa", "lb", "my", "bo", "tl", "mg", "as", "tt",
    "haw", "ln", "ha", "ba", "jw", "su", "yue"};

constexpr std::array<std::string_view, 25> kEuropeanLanguages = {
    "bg", "hr", "cs", "da", "nl", "en", "et", "fi", "fr", "de", "el", "hu", "it",
    "lv", "lt", "mt", "pl", "pt", "ro", "sk", "sl", "es", "sv", "ru", "uk"};

// Matched by whole id. builtin_models still returns these rows, so leaving them out is up to the
// caller.
constexpr std::array<std::string_view, 5> kHiddenUnlessPresent = {
    "large", "parakeet-tdt-0.6b-v2", "moonshine-tiny-streaming-en", "moonshine-small-streaming-en",
    "moonshine-medium-streaming-en"};

template <size_t N>
std::vector<std::string> to_vector(const std::array<std::string_view, N>& codes) {
  return {codes.begin(), codes.end()};
}

// filename goes into the record, download_file only into its address: a packed model has
// "parakeet-v3-int8.tar.gz" in the address and "parakeet-tdt-0.6b-v3-int8" as its filename, while
// for the single-file rows both are equal.
struct Builtin {
  std::string_view id, name, description, filename, download_file;
  std::uint64_t size_mb;
  float accuracy, speed;
  bool translation, recommended;
  EngineType engine;
  std::string_view maker;
};

constexpr Builtin kBuiltins[] = {
    {"small", "Whisper Small", "Fast and fairly accurate.", "ggml-small.bin", "ggml-small.bin", 487, 0.6f, 0.85f,
     true, false, EngineType::Whisper, "OPENAI"},
    {"medium", "Whisper Medium", "Good accuracy, medium speed", "whisper-medium-q4_1.bin", "whisper-medium-q4_1.bin",
     492, 0.75f, 0.6f, true, false, EngineType::Whisper, "OPENAI"},
    {"turbo", "Whisper Turbo", "Balanced accuracy and speed.", "ggml-large-v3-turbo.bin", "ggml-large-v3-turbo.bin",
     1600, 0.8f, 0.4f, false, false, EngineType::Whisper, "OPENAI"},
    {"large", "Whisper Large", "Good accuracy, but slow.", "ggml-large-v3-q5_0.bin", "ggml-large-v3-q5_0.bin", 1100,
     0.85f, 0.3f, true, false, EngineType::Whisper, "OPENAI"},
    {"parakeet-tdt-0.6b-v2", "Parakeet V2", "English only. The best model for English speakers.",
     "parakeet-tdt-0.6b-v2-int8", "parakeet-v2-int8.tar.gz", 473, 0.85f, 0.85f, false, false, EngineType::Parakeet,
     "NVIDIA"},
    {"parakeet-tdt-0.6b-v3", "Parakeet V3", "Fast and accurate. Supports 25 European languages.",
     "parakeet-tdt-0.6b-v3-int8", "parakeet-v3-int8.tar.gz", 478, 0.8f, 0.85f, false, true, EngineType::Parakeet,
     "NVIDIA"},
    {"moonshine-tiny-streaming-en", "Moonshine V2 Tiny", "Ultra-fast, English only", "moonshine-tiny-streaming-en",
     "moonshine-tiny-streaming-en.tar.gz", 31, 0.55f, 0.95f, false, false, EngineType::MoonshineStreaming,
     "USEFUL SENSORS"},
    {"moonshine-small-streaming-en", "Moonshine V2 Small", "Fast, English only. Good balance of speed and accuracy.",
     "moonshine-small-streaming-en", "moonshine-small-streaming-en.tar.gz", 100, 0.65f, 0.9f, false, false,
     EngineType::MoonshineStreaming, "USEFUL SENSORS"},
    {"moonshine-medium-streaming-en", "Moonshine V2 Medium", "English only. High quality.",
     "moonshine-medium-streaming-en", "moonshine-medium-streaming-en.tar.gz", 192, 0.75f, 0.8f, false, false,
     EngineType::MoonshineStreaming, "USEFUL SENSORS"},
};

}  // namespace

std::vector<std::string> whisper_languages() { return to_vector(kWhisperLanguages); }
std::vector<std::string> european_languages() { return to_vector(kEuropeanLanguages); }

std::vector<ModelInfo> builtin_models(std::string_view download_base_url) {
  std::vector<ModelInfo> out;
  for (const auto& b : kBuiltins) {
    ModelInfo m;
    m.id = b.id;
    m.name = b.name;
    m.description = b.description;
    m.filename = b.filename;
    // Plain joining with no slash added: the base must end so that kModelDownloadPath can follow
    // it directly.
    m.url = std::string(download_base_url) + std::string(kModelDownloadPath) + std::string(b.download_file);
    m.size_mb = b.size_mb;
    m.is_directory = b.engine != EngineType::Whisper;
    m.engine_type = b.engine;
    m.accuracy_score = b.accuracy;
    m.speed_score = b.speed;
    m.supports_translation = b.translation;
    m.is_recommended = b.recommended;
    // The languages are not in the table. A new row that is neither Whisper nor the one id below
    // gets English only, until it has a branch here.
    if (b.engine == EngineType::Whisper) {
      m.supported_languages = whisper_languages();
    } else if (b.id == "parakeet-tdt-0.6b-v3") {
      m.supported_languages = european_languages();
    } else {
      m.supported_languages = {"en"};
    }
    m.maker = b.maker;
    out.push_back(std::move(m));
  }
  return out;
}

bool is_hidden_unless_present(std::string_view id) {
  for (auto hidden : kHiddenUnlessPresent) {
    if (hidden == id) return true;
  }
  return false;
}

// Takes off each ".bin" at the end, not just one: "a.bin.bin" gives "a". The match is
// case-sensitive, so "a.BIN" stays whole, and ".bin" alone gives an empty id, which
// is_safe_model_id refuses.
std::string custom_model_id(std::string_view file_name) {
  while (file_name.ends_with(".bin")) file_name.remove_suffix(4);
  return std::string(file_name);
}

// Splits the id into words at '-', '_' and ASCII white space and puts one space between them, so
// "my--model_v2" becomes "My Model V2" and an id of separators alone becomes empty.
std::string custom_display_name(std::string_view id) {
  std::string spaced(id);
  for (char& c : spaced) {
    if (c == '-' || c == '_') c = ' ';
  }
  std::string out;
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t i = 0;
  while (i < spaced.size()) {
    while (i < spaced.size() && is_space(spaced[i])) ++i;
    if (i >= spaced.size()) break;
    size_t end = i;
    while (end < spaced.size() && !is_space(spaced[end])) ++end;
    const std::string_view word(spaced.data() + i, end - i);
    // The first code point, upper-cased with the full Unicode mapping ("ß" -> "SS").
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
    // Counted in UTF-16 units: 2 for a code point outside the basic plane, otherwise 1.
    const int32_t first_len = text.moveIndex32(0, 1);
    icu::UnicodeString first(text, 0, first_len);
    // The root locale keeps the result the same whatever the system's language; under Turkish
    // rules "i" would become a dotted capital.
    first.toUpper(icu::Locale::getRoot());
    std::string head;
    first.toUTF8String(head);
    // The rest of the word stays byte for byte as it was.
    std::string first_original;
    // The first code point's length in the original bytes, needed because the upper-cased one may
    // differ: "ßa" skips two bytes, puts "SS" in their place and keeps "a".
    icu::UnicodeString(text, 0, first_len).toUTF8String(first_original);
    if (!out.empty()) out.push_back(' ');
    out += head;
    out += word.substr(first_original.size());
    i = end;
  }
  return out;
}

ModelInfo custom_model(std::string id, std::string file_name, std::uint64_t size_mb) {
  ModelInfo m;
  // Must come before the move below, which leaves id without a dependable value.
  m.name = custom_display_name(id);
  m.id = std::move(id);
  m.description = "Not officially supported";
  m.filename = std::move(file_name);
  m.size_mb = size_mb;
  m.is_downloaded = true;
  m.engine_type = EngineType::Whisper;
  m.is_custom = true;
  return m;
}

// Accepts an id that can stand as one path component. Dots inside a name are fine, as in "a..b". A
// zero byte is refused since it would cut the path short in a C call.
bool is_safe_model_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  for (char c : id) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

}  // namespace orvalo::managers::model
