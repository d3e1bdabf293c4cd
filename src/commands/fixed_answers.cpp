/*
 * Answers two commands on the spot, turns a third into one store on a shared flag, and binds all
 * three to their ids for the dispatcher.
 */
#include "commands/fixed_answers.h"

#include "apple_intelligence/apple_intelligence.h"
#include "commands/dispatch/dispatcher.h"
#include "tts/playback_state.h"

namespace orvalo::commands {

std::vector<std::string> get_available_typing_tools() { return {"auto"}; }

// Just the value 1 counts as available; any other return reads as false.
bool check_apple_intelligence_available() { return is_apple_intelligence_available() == 1; }

void stop_speaking(CommandContext& ctx) {
  if (auto stop = ctx.state.try_get<tts::StopSpeaking>()) stop->value.store(true);
}

void register_fixed_answer_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::get_available_typing_tools>(&get_available_typing_tools);
  bodies.bind<CommandId::check_apple_intelligence_available>(&check_apple_intelligence_available);
  bodies.bind<CommandId::stop_speaking>(&stop_speaking);
}

}  // namespace orvalo::commands
