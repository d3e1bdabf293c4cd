#include "commands/vocab_commands.h"

#include "commands/dispatch/dispatcher.h"
#include "vocab_import/screenshot_bytes.h"
#include "vocab_import/vocab_import.h"

namespace orvalo::commands {

void register_vocab_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::apply_vocab_import>(
      [](vocab_import::ImportedVocab vocab) { return vocab_import::apply_vocab_import(vocab); });
  bodies.bind<CommandId::import_wispr_dictionary>(
      []() -> std::expected<vocab_import::VocabImportReport, std::string> { return vocab_import::import_wispr_dictionary(); });
  bodies.bind<CommandId::load_screenshot>(
      [](std::string path) -> std::expected<std::string, std::string> { return vocab_import::load_screenshot(path); });
}

}  // namespace orvalo::commands
