/*
 * Binds the one command that prepares input synthesis, handing it the shared state and passing its
 * error text back unchanged.
 */
#include "commands/text_output_commands.h"

#include "commands/dispatch/dispatcher.h"
#include "text_output/text_output.h"

namespace orvalo::commands {

void register_text_output_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::initialize_input_synthesis>(
      [](CommandContext& ctx) -> std::expected<void, std::string> {
        return text_output::initialize_input_synthesis(ctx.state);
      });
}

}  // namespace orvalo::commands
