// Settings commands that need nothing but the settings store: reading the whole record and the
// two banner flags.
#pragma once

#include <expected>
#include <string>

#include "settings/app_settings.h"

namespace orvalo::commands {

class CommandBodies;

// The active account's record as the store rebuilds it (never fails).
std::expected<settings::AppSettings, std::string> get_app_settings();
// Store the dismissed flag of the meetings-beta / Linux-feedback banner.
void change_meetings_beta_banner_dismissed_setting(bool dismissed);
void change_linux_feedback_banner_dismissed_setting(bool dismissed);

void register_settings_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
