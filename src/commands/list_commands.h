// The commands that replace a whole list or record of the settings with the one the interface
// sends, stored exactly as received (order, duplicates and empty texts kept): the integration
// preferences (missing fields take their defaults), smart-command applications, per-application
// styles, voice commands, dictionary, snippets (a failed save is the command's error) and the
// applications the assistant may open, which refuses the whole list when one of them can run
// code. Elements of the last four may also come as arrays of their field values. Task commands.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "settings/records.h"

namespace orvalo::commands {

class CommandBodies;

// Nothing when no element can run code; else "Refusing to add shell-capable apps to the
// allow-list: {labels}. …" with the label of every refused element, in list order.
std::expected<void, std::string> check_allowed_apps(const std::vector<settings::AllowedApp>& apps);

void register_list_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
