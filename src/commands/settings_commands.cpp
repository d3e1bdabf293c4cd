/*
 * Binds four commands directly to the settings store and the secrets module, with no use of the
 * command context. The reads hand back what those modules answer, while the two banner changes
 * share one helper and return nothing, so the log is the only sign of a failed save.
 */
#include "commands/settings_commands.h"

#include "commands/dispatch/dispatcher.h"
#include "logging/log.h"
#include "settings/settings_store.h"
#include "settings_secrets/secrets.h"

namespace orvalo::commands {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::commands::settings";

// One read-change-write under the store's lock; a failed save is logged, not reported.
void store_flag(bool settings::AppSettings::*key, bool value) {
  // The member pointer selects the field, so one helper serves both flags. Assigning inside the
  // callback changes the record the store has just read, which leaves its other fields as they
  // were found there.
  auto saved = settings::update_settings([&](settings::AppSettings& s) { s.*key = value; });
  if (!saved) logging::error(kTarget, "Failed to persist settings: {}", saved.error());
}

}  // namespace

std::expected<settings::AppSettings, std::string> get_app_settings() { return settings::get_settings(); }

settings_secrets::SecretStorage get_secret_storage_status() { return settings_secrets::secret_storage_status(); }

void change_meetings_beta_banner_dismissed_setting(bool dismissed) {
  store_flag(&settings::AppSettings::meetings_beta_banner_dismissed, dismissed);
}

void change_linux_feedback_banner_dismissed_setting(bool dismissed) {
  store_flag(&settings::AppSettings::linux_feedback_banner_dismissed, dismissed);
}

void register_settings_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::get_app_settings>(&get_app_settings);
  bodies.bind<CommandId::get_secret_storage_status>(&get_secret_storage_status);
  bodies.bind<CommandId::change_meetings_beta_banner_dismissed_setting>(&change_meetings_beta_banner_dismissed_setting);
  bodies.bind<CommandId::change_linux_feedback_banner_dismissed_setting>(
      &change_linux_feedback_banner_dismissed_setting);
}

}  // namespace orvalo::commands
