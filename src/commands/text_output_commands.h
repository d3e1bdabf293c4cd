// initialize_input_synthesis: creates the shared keyboard synthesiser (text_output::InputSynthState)
// once; later calls answer null without creating anything.
#pragma once

namespace orvalo::commands {

class CommandBodies;
void register_text_output_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
