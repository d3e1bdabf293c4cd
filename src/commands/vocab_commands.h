// The vocabulary import commands that add lists to the settings: apply_vocab_import (a reviewed
// list, cleaned first) and import_wispr_dictionary (the other application's database, as read).
#pragma once

namespace orvalo::commands {

class CommandBodies;
void register_vocab_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
