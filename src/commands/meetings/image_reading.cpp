/*
 * Reads an image on this computer and returns labelled text. analyze_image_bytes checks the
 * format, runs text recognition, and then either asks the local vision model or returns the
 * recognised text alone. The recognised text has three uses: a draft in the model's prompt, a
 * cross-check beside its answer, and the fall-back when the model fails. Failures of the model
 * therefore become errors only when recognition found nothing either.
 */
#include "commands/meetings/image_reading.h"

#include <chrono>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/unicode.h"
#include "gemma/text_recognition.h"
#include "gemma/vision.h"
#include "local_llm/pack.h"
#include "logging/log.h"
#include "managers/transcription/manager.h"
#include "runtime/await_blocking.h"
#include "vocab_import/screenshot_bytes.h"
#include "vocab_import/screenshot_layout.h"

namespace orvalo::commands::meetings {
namespace {

using core::unicode_trim;
using nlohmann::json;

constexpr std::chrono::seconds kVisionTimeout{180};
constexpr std::uint32_t kVisionMaxTokens = 2000;

// The recognised text laid out as lines of " | "-joined pieces; empty when recognition failed.
std::expected<std::string, std::string> recognise(std::span<const std::uint8_t> bytes, runtime::Runtime* runtime) {
  // The job reads the caller's bytes in place: the caller waits until the job has ended or was dropped.
  auto joined = runtime::await_blocking(runtime, [bytes] {
    // A recognition failure is turned into empty text on purpose of the flow: the vision model can
    // still read the image. Only a job that did not complete is reported as an error below.
    auto lines = gemma::recognize_text(bytes);
    return lines ? vocab_import::join_recognised_text(*lines) : std::string();
  });
  if (!joined) return std::unexpected("text recognition task failed: " + joined.error());
  return joined;
}

// A string property of the model's answer, trimmed; anything else reads as empty.
std::string text_property(const json& answer, const char* name) {
  // Valid JSON need not be an object; an answer such as [] or 5 reads as empty properties here,
  // and labelled_reading then relies on the recognised text.
  if (!answer.is_object()) return {};
  const auto it = answer.find(name);
  if (it == answer.end() || !it->is_string()) return {};
  return std::string(unicode_trim(it->get_ref<const std::string&>()));
}

// The labelled parts of a parsed answer, or "No readable content found in this image".
std::expected<std::string, std::string> labelled_reading(const json& answer, const std::string& recognised) {
  std::vector<std::string> parts;
  if (auto transcription = text_property(answer, "transcription"); !transcription.empty())
    parts.push_back(std::string(kImageReadingLabel) + transcription);
  if (auto description = text_property(answer, "description"); !description.empty())
    parts.push_back(std::string(kVisualDetailsLabel) + description);
  // Trimming serves only the test; the recognised text itself is added with its layout unchanged.
  if (!unicode_trim(recognised).empty()) parts.push_back(std::string(kCrossCheckLabel) + recognised);
  if (parts.empty()) return std::unexpected(std::string("No readable content found in this image"));
  // The test above guarantees a first part. The others each follow a newline, so three parts are
  // joined by two.
  std::string out = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) out += "\n" + parts[i];
  return out;
}

// Steps of the vision model: the speech engine out of memory, the request, the answer read.
std::expected<std::string, std::string> vision_reading(std::span<const std::uint8_t> bytes, std::string_view media_type,
                                                       const std::string& recognised,
                                                       const ImageReadingServices& services) {
  // Has to come before the request, so that the speech model does not hold memory while the vision
  // model runs. The service may be null, and the speech model is not loaded again here.
  if (services.transcription && services.transcription->is_model_loaded()) services.transcription->unload_model();
  // Decides both failure paths below: with text the caller gets a labelled fall-back and a warning
  // is logged, without it an error.
  const bool has_text = !unicode_trim(recognised).empty();
  const local_llm::ChatParams params{
      .messages = {local_llm::ChatMessage::system(std::string(kImageReadingPrompt)),
                   gemma::user_image_message(image_reading_user_text(recognised),
                                             vocab_import::image_data_address(media_type, bytes))},
      .timeout = kVisionTimeout,
      .temperature = 0.0f,
      .max_tokens = kVisionMaxTokens};
  // The schema is passed by address; it is a function-local static, so it outlives the call.
  auto reply = gemma::ensure_vision(params, &image_reading_schema());
  if (!reply) {
    if (!has_text) return std::unexpected("Could not analyze image on this computer: " + reply.error().text());
    logging::warn(kImageReadingLogTarget, "Ask vision analysis failed; using local text recognition: {}",
                  reply.error().detailed());
    return std::string(kAnalysisUnavailableLabel) + recognised;
  }
  json answer;
  try {
    // Only the parse can throw its way into the fall-back; an answer that parses but lacks the
    // expected properties is handled in labelled_reading.
    answer = json::parse(*reply);
  } catch (const json::exception& e) {
    if (!has_text) return std::unexpected(std::string("Could not read local vision response: ") + e.what());
    logging::warn(kImageReadingLogTarget, "Ask vision response could not be parsed: {}", e.what());
    return std::string(kAnalysisUnavailableLabel) + recognised;
  }
  return labelled_reading(answer, recognised);
}

}  // namespace

// Built on the first call and shared from then on; C++ makes that initialization thread-safe. The
// property names must match those that labelled_reading looks up.
const nlohmann::json& image_reading_schema() {
  static const json schema = {
      {"type", "object"},
      {"properties", {{"transcription", {{"type", "string"}}}, {"description", {{"type", "string"}}}}},
      {"required", json::array({"transcription", "description"})}};
  return schema;
}

// A blank draft still leaves its heading in the prompt, followed by an empty line.
std::string image_reading_user_text(std::string_view recognised) {
  return "Independent OCR draft (may contain mistakes):\n" + std::string(recognised) +
         "\n\nReturn the text you can verify from the image and a concise description of any meaningful visual "
         "content.";
}

// The bytes are only borrowed and must stay valid until this returns. An unknown format is refused
// before any recognition job starts.
std::expected<std::string, std::string> analyze_image_bytes(std::span<const std::uint8_t> bytes, bool vision,
                                                            const ImageReadingServices& services) {
  const auto media_type = vocab_import::image_media_type(bytes);
  if (!media_type) return std::unexpected(std::string("Unsupported image format"));
  auto recognised = recognise(bytes, services.runtime);
  if (!recognised) return std::unexpected(std::move(recognised.error()));
  // All three must hold: the caller wants vision, and both the language pack and the vision part
  // are installed. Otherwise the result rests on the recognised text, and blank text is an error
  // that points to the download.
  if (vision && local_llm::pack_installed() && local_llm::vision_installed())
    return vision_reading(bytes, *media_type, *recognised, services);
  if (unicode_trim(*recognised).empty())
    return std::unexpected(std::string("No readable text found; image understanding needs the on-device vision download"));
  return std::string(kVisionMissingLabel) + *recognised;
}

}  // namespace orvalo::commands::meetings
