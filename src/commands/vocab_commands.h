// The vocabulary import commands: apply_vocab_import (a reviewed list, cleaned first) and
// import_wispr_dictionary (the other application's database, as read) add lists to the settings;
// preview_wispr_dictionary answers what that import would add, writing nothing;
// load_screenshot gives the review window an image file as a `data:` address; the screenshot
// reading with its status, warm-up and release commands.
#pragma once

namespace orvalo::commands {

class CommandBodies;
void register_vocab_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
