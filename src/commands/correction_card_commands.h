// The correction card's commands: confirm_correction learns the pair into the dictionary (a
// case-insensitive match on `from` updates that entry's `to`, otherwise a new entry with
// auto_learned true is appended), writes the settings, emits `dictionary-updated` and clears the
// card; dismiss_correction only clears it; get_active_correction answers the pending pair or null.
// Log lines give each word as "<N chars>". Main-thread commands.
#pragma once

#include <string>

#include "settings/app_settings.h"

namespace orvalo::commands {

class CommandBodies;
void register_correction_card_commands(CommandBodies& bodies);

// The dictionary change of confirm_correction, on a settings record.
void learn_correction(settings::AppSettings& settings, const std::string& from, const std::string& to);

}  // namespace orvalo::commands
