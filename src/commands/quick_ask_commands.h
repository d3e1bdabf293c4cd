// The Quick Ask commands of the agent panel: quick_ask_reply (a typed or clicked reply run as the
// next turn) and quick_ask_resume (an earlier conversation picked). Both answer null at once and
// leave the work to a task; without a running application they only log.
#pragma once

namespace orvalo::commands {

class CommandBodies;
void register_quick_ask_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
