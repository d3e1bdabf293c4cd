#include "commands/meetings/import_commands.h"

#include <exception>

#include "commands/dispatch/dispatcher.h"
#include "meeting_import/preview.h"

namespace orvalo::commands {

namespace mi = ::orvalo::meeting_import;

void register_meeting_import_commands(CommandBodies& bodies) {
  // Runs as a task on the blocking pool; a parse that throws still answers with a text.
  bodies.bind<CommandId::preview_meeting_import>(
      [](mi::ImportSource source, std::string path,
         std::optional<std::string> self_name) -> std::expected<mi::ImportPreview, std::string> {
        try {
          return mi::preview_meeting_import(source, path, self_name);
        } catch (const std::exception& e) {
          return std::unexpected(std::string("Preview task failed: ") + e.what());
        }
      });
}

}  // namespace orvalo::commands
