/*
 * Runs a batch of screenshots through text recognition and the on-device model and gathers one
 * vocabulary. Refusals come first, then a process-wide flag is claimed for the length of the
 * batch. Each screenshot goes from bytes to recognised lines, to laid-out text, to a model reply,
 * to a parsed and cleaned vocabulary. A failing screenshot is logged and counted and the batch
 * goes on; it fails as a whole when none could be read.
 */
#include "vocab_import/screenshot_reader.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "gemma/download.h"
#include "gemma/runtime.h"
#include "gemma/text_recognition.h"
#include "gemma/vision.h"
#include "local_llm/duration_text.h"
#include "local_llm/pack.h"
#include "logging/log.h"
#include "shell/emitter.h"
#include "vocab_import/screenshot_bytes.h"
#include "vocab_import/screenshot_layout.h"
#include "vocab_import/screenshot_prompt.h"
#include "vocab_import/vocab_import.h"

namespace orvalo::vocab_import {
namespace {

constexpr std::string_view kTarget = "vocab_import";
// Tries for one screenshot's reply; only a reply that cannot be parsed uses up a try and leads to
// another.
constexpr int kAttempts = 2;

// Clears the busy flag on every way out of a reading.
struct BusyClaim {
  // Clears the flag without asking who set it, so a claim may exist only where this call has just
  // set it.
  ~BusyClaim() { gemma::VOCAB_IMPORT_BUSY.store(false); }
};

void progress(shell::Emitter* emitter, std::size_t done, std::size_t total) {
  if (emitter) emitter->emit(kProgressEvent, nlohmann::json{{"done", done}, {"total", total}});
}

// Plain concatenation, duplicates included; the caller merges afterwards.
void append(ImportedVocab& into, const ImportedVocab& more) {
  into.words.insert(into.words.end(), more.words.begin(), more.words.end());
  into.replacements.insert(into.replacements.end(), more.replacements.begin(), more.replacements.end());
  into.snippets.insert(into.snippets.end(), more.snippets.begin(), more.snippets.end());
}

// One screenshot's vocabulary (cleaned), or its failure text.
std::expected<ImportedVocab, std::string> read_one(const ScreenshotInput& input) {
  auto bytes = read_screenshot_bytes(input);
  if (!bytes) return std::unexpected(bytes.error());
  const auto media = image_media_type(*bytes);
  if (!media) return std::unexpected(std::string("unsupported_format"));

  std::expected<std::vector<gemma::RecognizedLine>, std::string> lines;
  // An exception becomes this screenshot's failure text; let through, it would end the whole batch
  // and lose what was already read.
  try {
    lines = gemma::recognize_text(*bytes);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("text recognition task failed: ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("text recognition task failed: unknown error"));
  }
  if (!lines) return std::unexpected(lines.error());
  // No text on the image counts as a successful reading with nothing in it, and the model is not
  // run.
  if (lines->empty()) return ImportedVocab{};

  // Used twice: the model reads it in the message, and the pair turning below looks up the table's
  // columns in it.
  const std::string screen = join_recognised_text(*lines);
  const std::string address = image_data_address(*media, *bytes);
  const std::vector<local_llm::ChatMessage> messages = {
      local_llm::ChatMessage::system(std::string(kVocabScreenshotPrompt)),
      gemma::user_image_message("Recognised text:\n" + screen + "\n\nList the dictionary entries in this screenshot.",
                                address)};
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    const local_llm::ChatParams params{
        .messages = messages, .timeout = std::chrono::seconds(180), .temperature = 0.0f, .max_tokens = 1600};
    auto reply = gemma::ensure_vision(params, &vocab_reply_schema());
    // A failed model call ends this screenshot at once, without a second try.
    if (!reply) return std::unexpected(reply.error().detailed());
    auto parsed = parse_vocab_reply(*reply);
    if (!parsed) {
      logging::warn(kTarget, "vocab import: unparseable reply (attempt {}, {} chars): {}", attempt, reply->size(),
                    parsed.error());
      continue;
    }
    // Turned before merging, so that the merge sees each pair in its final direction.
    turn_reversed_table_pairs(screen, parsed->replacements);
    return merge_imported_vocab(*parsed);
  }
  return std::unexpected(std::string("unreadable"));
}

}  // namespace

std::expected<ImportedVocab, std::string> parse_vocab_reply(std::string_view reply) {
  // The reply comes from a model, so text that does not decode is an expected result here and is
  // returned as a message, not thrown.
  auto decoded = json::decode_text<ImportedVocab>(reply);
  if (!decoded) return std::unexpected(decoded.error().message);
  return std::move(*decoded);
}

std::expected<ScreenshotReading, std::string> read_vocab_screenshots(const std::vector<ScreenshotInput>& images,
                                                                     shell::Emitter* emitter) {
  // These checks come before the flag is touched, so a refused call leaves a running batch
  // undisturbed. The first that fails names the refusal: with the pack missing, a wrong image
  // count is not reported.
  if (!gemma::text_recognition_supported()) return std::unexpected(std::string("unsupported"));
  if (!local_llm::pack_installed()) return std::unexpected(std::string("pack_missing"));
  if (!local_llm::vision_installed()) return std::unexpected(std::string("vision_missing"));
  if (images.empty() || images.size() > kMaxScreenshots) return std::unexpected(std::string("count"));
  // The exchange sets the flag and returns its old value in one step, so of two callers arriving
  // together just one sees false and goes on.
  if (gemma::VOCAB_IMPORT_BUSY.exchange(true)) return std::unexpected(std::string("busy"));
  // Built only after the exchange succeeded; any earlier, a "busy" return would clear the flag of
  // the batch that holds it.
  BusyClaim claim;

  const auto started = std::chrono::steady_clock::now();
  const std::size_t total = images.size();
  ScreenshotReading reading;
  for (std::size_t i = 0; i < total; ++i) {
    // Sent before the screenshot is read, so "done" counts those finished, failed ones included.
    // Three images give 0, 1 and 2 of 3 here, and 3 of 3 after the loop.
    progress(emitter, i, total);
    auto vocab = read_one(images[i]);
    if (vocab) {
      append(reading.vocab, *vocab);
      // Merged after each screenshot, as the same entry can show up on two overlapping ones.
      reading.vocab = merge_imported_vocab(reading.vocab);
      ++reading.read;
    } else {
      logging::warn(kTarget, "vocab import: screenshot {} of {} failed: {}", i + 1, total, vocab.error());
      ++reading.failed;
      if (!reading.first_error) reading.first_error = vocab.error();
    }
  }
  progress(emitter, total, total);
  logging::info(kTarget, "vocab import: read {} of {} screenshots in {} → {} words, {} corrections, {} snippets",
                reading.read, total, local_llm::detail::duration_text(std::chrono::steady_clock::now() - started),
                reading.vocab.words.size(), reading.vocab.replacements.size(), reading.vocab.snippets.size());
  // One success is enough: of three screenshots with one failure, the result has read 2, failed 1
  // and that failure's text in first_error.
  if (reading.read == 0) return std::unexpected(reading.first_error.value_or("unreadable"));
  return reading;
}

VocabScreenshotStatus vocab_screenshot_status() {
  VocabScreenshotStatus status;
  status.supported = gemma::text_recognition_supported();
  status.needs_install = !status.supported;
  status.machine_note = gemma::memory_gate();
  // A note from the memory gate means the machine falls short; no note means it is fit.
  status.machine_ok = !status.machine_note.has_value();
  status.pack_installed = local_llm::pack_installed();
  status.vision_installed = local_llm::vision_installed();
  status.downloading = gemma::download_running();
  status.pack_size_mb = gemma::kPackFile.size_mib;
  status.vision_size_mb = gemma::kProjectorFile.size_mib;
  return status;
}

}  // namespace orvalo::vocab_import
