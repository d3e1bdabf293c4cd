/*
 * Hands the caller's change to the store's update and turns a failed save into an error log line.
 */
#include "commands/settings_update.h"

#include "logging/log.h"
#include "settings/settings_store.h"

namespace orvalo::commands {

void store_settings(const std::function<void(settings::AppSettings&)>& change) {
  if (auto saved = settings::update_settings(change); !saved)
    logging::error("orvalo_app_lib::settings", "Failed to persist settings: {}", saved.error());
}

}  // namespace orvalo::commands
