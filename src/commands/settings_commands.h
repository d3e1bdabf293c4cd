// Settings commands that need nothing but the settings store: reading the whole record, the state
// of the credential protection and the two banner flags. Safe from any thread.
#pragma once

#include <expected>
#include <string>

#include "settings/app_settings.h"
#include "settings_secrets/types.h"

namespace orvalo::commands {

class CommandBodies;

// The active account's record as the store rebuilds it (never fails).
std::expected<settings::AppSettings, std::string> get_app_settings();
// How the active account's credentials are kept, as the settings store last recorded it when it
// opened or saved them; `Protected` before the store was first opened.
settings_secrets::SecretStorage get_secret_storage_status();
// Store the dismissed flag of the meetings-beta / Linux-feedback banner.
void change_meetings_beta_banner_dismissed_setting(bool dismissed);
void change_linux_feedback_banner_dismissed_setting(bool dismissed);

void register_settings_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
