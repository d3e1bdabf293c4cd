/*
 * Binds the vocabulary import commands to the vocab_import and gemma modules through thin lambdas
 * that add no checks of their own. Only the screenshot reading uses the command context, to pass
 * on its emitter.
 */
#include "commands/vocab_commands.h"

#include "commands/dispatch/dispatcher.h"
#include "gemma/vision.h"
#include "vocab_import/screenshot_bytes.h"
#include "vocab_import/screenshot_reader.h"
#include "vocab_import/vocab_import.h"

namespace orvalo::commands {

void register_vocab_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::apply_vocab_import>(
      [](vocab_import::ImportedVocab vocab) { return vocab_import::apply_vocab_import(vocab); });
  bodies.bind<CommandId::import_wispr_dictionary>(
      []() -> std::expected<vocab_import::VocabImportReport, std::string> { return vocab_import::import_wispr_dictionary(); });
  // Answers the same record type that apply_vocab_import takes, so a previewed list can be sent
  // back through that command after review.
  bodies.bind<CommandId::preview_wispr_dictionary>(
      []() -> std::expected<vocab_import::ImportedVocab, std::string> { return vocab_import::preview_wispr_dictionary(); });
  bodies.bind<CommandId::load_screenshot>(
      [](std::string path) -> std::expected<std::string, std::string> { return vocab_import::load_screenshot(path); });
  bodies.bind<CommandId::vocab_screenshot_status>([] { return vocab_import::vocab_screenshot_status(); });
  bodies.bind<CommandId::read_vocab_screenshots>(
      [](CommandContext& ctx, std::vector<vocab_import::ScreenshotInput> images)
          -> std::expected<vocab_import::ScreenshotReading, std::string> {
        return vocab_import::read_vocab_screenshots(images, ctx.emitter);
      });
  // Warm-up and release answer nothing, so the caller learns no outcome from either.
  bodies.bind<CommandId::prepare_vocab_import>([] { gemma::prepare_vocab_import(); });
  bodies.bind<CommandId::release_vocab_import>([] { gemma::release_vocab_import(); });
}

}  // namespace orvalo::commands
